#include "io/signature.h"

#include <algorithm>
#include <array>

#include "base/contract.h"
#include "io/byte_cursor.h"

namespace osprane::io {
namespace {

using namespace std::string_view_literals;

bool at(Bytes bytes, std::uint64_t offset, std::string_view text) { return ByteCursor(bytes).matches(offset, text); }

// The sizes a Windows bitmap's information header may have (core, the two
// OS/2 forms, and the Windows versions 1 to 5).
constexpr std::array<std::uint32_t, 8> BMP_HEADER_SIZES = {12, 16, 40, 52, 56, 64, 108, 124};

constexpr std::array<SignatureRow, 21> ROWS = {{
    {Signature::JpegStart, "JPEG stream", [](Bytes b) { return at(b, 0, "\xFF\xD8"); }},
    {Signature::Jpeg, "JPEG", [](Bytes b) { return at(b, 0, "\xFF\xD8\xFF"); }},
    {Signature::Png, "PNG", [](Bytes b) { return at(b, 0, "\x89PNG\r\n\x1A\n"); }},
    {Signature::Gif, "GIF", [](Bytes b) { return at(b, 0, "GIF87a") || at(b, 0, "GIF89a"); }},
    {Signature::WebP, "WebP", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WEBP"); }},
    {Signature::JxlCodestream, "JPEG XL codestream", [](Bytes b) { return at(b, 0, "\xFF\x0A"); }},
    {Signature::JxlContainer, "JPEG XL container",
     [](Bytes b) { return at(b, 0, "\x00\x00\x00\x0CJXL \r\n\x87\n"sv); }},
    {Signature::Psd, "PSD",
     [](Bytes b) {
       const auto version = ByteCursor(b).at<std::uint16_t>(4, ByteOrder::Big);
       return at(b, 0, "8BPS") && version && (*version == 1 || *version == 2);
     }},
    {Signature::Bmp, "BMP",
     [](Bytes b) {
       const auto header = ByteCursor(b).at<std::uint32_t>(14, ByteOrder::Little);
       return b.size() >= 26 && at(b, 0, "BM") && header &&
              std::find(BMP_HEADER_SIZES.begin(), BMP_HEADER_SIZES.end(), *header) != BMP_HEADER_SIZES.end();
     }},
    {Signature::Tiff, "TIFF", [](Bytes b) { return at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv); }},
    {Signature::BigTiff, "BigTIFF", [](Bytes b) { return at(b, 0, "II+\0"sv) || at(b, 0, "MM\0+"sv); }},
    {Signature::IsoMedia, "ISO base media", [](Bytes b) { return b.size() >= 12 && at(b, 4, "ftyp"); }},
    {Signature::Cr3, "CR3", [](Bytes b) { return at(b, 4, "ftypcrx "); }},
    {Signature::Cr2, "CR2", [](Bytes b) { return at(b, 0, "II*\0"sv) && at(b, 8, "CR"); }},
    {Signature::CanonTiff, "Canon TIFF",
     [](Bytes b) { return (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv)) && at(b, 8, "CR"); }},
    {Signature::Raf, "RAF", [](Bytes b) { return at(b, 0, "FUJIFILMCCD-RAW"); }},
    {Signature::Orf, "ORF", [](Bytes b) { return at(b, 0, "IIRO") || at(b, 0, "IIRS") || at(b, 0, "MMOR"); }},
    {Signature::Rw2, "RW2", [](Bytes b) { return at(b, 0, "IIU\0"sv); }},
    {Signature::Mrw, "MRW", [](Bytes b) { return at(b, 0, "\0MRM"sv); }},
    {Signature::X3f, "X3F", [](Bytes b) { return at(b, 0, "FOVb"); }},
    {Signature::Crw, "CRW", [](Bytes b) { return at(b, 0, "II") && at(b, 6, "HEAPCCDR"); }},
}};

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < ROWS.size(); ++i)
    if (static_cast<std::size_t>(ROWS[i].signature) != i) return false;
  return true;
}
static_assert(rows_in_order(), "signature rows follow the enumeration");

const SignatureRow& row(Signature signature) {
  const auto i = static_cast<std::size_t>(signature);
  base::require(i < ROWS.size(), "io::Signature out of range");
  return ROWS[i];
}

}  // namespace

std::span<const SignatureRow> signatures() { return ROWS; }

bool has_signature(Bytes bytes, Signature signature) { return row(signature).test(bytes); }

std::optional<Signature> first_signature(Bytes bytes, std::span<const Signature> candidates) {
  for (Signature s : candidates)
    if (has_signature(bytes, s)) return s;
  return std::nullopt;
}

std::string_view name(Signature signature) { return row(signature).name; }

}  // namespace osprane::io
