#include "meta/container.h"

#include <string_view>

#include "base/text.h"
#include "io/bytes.h"
#include "io/signature.h"
#include "meta/cr3.h"
#include "meta/framing.h"
#include "tiff/reader.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::meta::container {
namespace {

// The standard XMP identifier of an APP1 segment, NUL included.
constexpr std::string_view kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kExifId("Exif\0", 5);
constexpr std::string_view kPhotoshopId("Photoshop 3.0\0", 14);
constexpr std::string_view kPngXmpKeyword("XML:com.adobe.xmp\0", 18);

using io::starts_with;

std::vector<std::uint8_t> copy(Bytes b) { return std::vector<std::uint8_t>(b.begin(), b.end()); }

std::string text(Bytes b) {
  return base::utf8_lossy(io::as_chars(b));
}

// An EXIF chunk of PNG or WebP, without the "Exif\0\0" prefix some writers add.
std::vector<std::uint8_t> exif_chunk(Bytes data) {
  if (data.size() >= 6 && starts_with(data, kExifId)) return copy(data.subspan(6));
  return copy(data);
}

// The IPTC-NAA resource of an APP13 Photoshop segment.
std::optional<Bytes> photoshop_iptc(Bytes payload) {
  Bytes rest = payload.subspan(kPhotoshopId.size());
  while (rest.size() >= 12 && starts_with(rest, "8BIM")) {
    const std::uint16_t id = io::load_be<std::uint16_t>(rest, 4);
    const std::size_t name = rest[6] & ~std::size_t{1};
    const std::size_t header = 12 + name;
    if (header > rest.size()) return std::nullopt;
    const std::uint64_t size = io::load_be<std::uint32_t>(rest, 8 + name);
    if (size > rest.size() - header) return std::nullopt;
    if (id == 0x0404) return rest.subspan(header, static_cast<std::size_t>(size));
    const std::uint64_t next = header + size + (size % 2);
    if (next > rest.size()) return std::nullopt;
    rest = rest.subspan(static_cast<std::size_t>(next));
  }
  return std::nullopt;
}

Embedded raf(Bytes file) {
  const std::size_t n = file.size();
  if (n < 92 || io::load_be<std::uint32_t>(file, 84) == 0) return {};
  const std::uint64_t start = io::load_be<std::uint32_t>(file, 84);
  const std::uint64_t length = io::load_be<std::uint32_t>(file, 88);
  if (start > n) return {};
  const std::uint64_t end = std::min<std::uint64_t>(start + length, n);
  return jpeg_segments(file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

Embedded tiff_file(Bytes file) {
  const auto parsed = tiff::Tiff::parse(file);
  if (!parsed) return {};
  Embedded out;
  out.exif = copy(file);
  const tiff::Ifd& ifd0 = parsed->ifds.front();
  if (const auto xmp = ifd0.bytes(tiff::tag::XmlPacket)) out.xmp = text(*xmp);
  if (const tiff::Value* iptc = ifd0.value(tiff::tag::IptcNaa)) {
    if (iptc->type() == tiff::Type::Byte || iptc->type() == tiff::Type::Undefined) {
      out.iptc = copy(iptc->elements<std::uint8_t>());
    } else {
      out.iptc = tiff::writer::encode(parsed->byte_order, *iptc);
    }
  }
  return out;
}

// A Photoshop document's EXIF (1058), XMP (1060) and IPTC (1028) resources.
Embedded psd_file(Bytes b) {
  Embedded out;
  framing::BytesReader reader(b);
  framing::psd_resources(reader, [&](std::uint16_t id, std::uint64_t start, std::uint64_t end) {
    const Bytes data = b.subspan(start, end - start);
    if (id == 0x0422 && !out.exif) out.exif = exif_chunk(data);
    else if (id == 0x0424 && !out.xmp) out.xmp = text(data);
    else if (id == 0x0404 && !out.iptc) out.iptc = copy(data);
    return true;
  });
  return out;
}

// A JPEG XL container's "Exif" box (a 4-byte offset to the TIFF header,
// then the block) and "xml " box (XMP). Brotli-compressed boxes are not
// read.
Embedded jxl_file(Bytes b) {
  Embedded out;
  framing::BytesReader reader(b);
  framing::jxl_boxes(reader, [&](std::uint32_t type, std::uint64_t start, std::uint64_t end) {
    const Bytes data = b.subspan(start, end - start);
    if (type == framing::fourcc("Exif") && !out.exif && data.size() >= 4) {
      const std::uint64_t offset = io::load_be<std::uint32_t>(data, 0);
      if (offset <= data.size() - 4) out.exif = copy(data.subspan(4 + offset));
    } else if (type == framing::fourcc("xml ") && !out.xmp) {
      out.xmp = text(data);
    }
    return true;
  });
  return out;
}

}  // namespace

Embedded jpeg_segments(Bytes b) {
  Embedded out;
  if (!io::has_signature(b, io::Signature::JpegStart)) return out;
  framing::BytesReader reader(b);
  framing::jpeg_segments(reader, 0, b.size(), [&](std::uint8_t m, std::uint64_t start, std::uint64_t end) {
    const Bytes payload = b.subspan(start, end - start);
    if (m == 0xE1) {
      if (payload.size() >= 5 && starts_with(payload, kExifId) && !out.exif) {
        out.exif = payload.size() > 6 ? copy(payload.subspan(6)) : std::vector<std::uint8_t>{};
      } else if (payload.size() >= kXmpId.size() && starts_with(payload, kXmpId) && !out.xmp) {
        out.xmp = text(payload.subspan(kXmpId.size()));
      }
    } else if (m == 0xED && payload.size() >= 14 && starts_with(payload, kPhotoshopId) && !out.iptc) {
      if (payload.size() >= 26) {
        if (const auto iptc = photoshop_iptc(payload)) out.iptc = copy(*iptc);
      }
    }
    return true;
  });
  return out;
}

Embedded png_chunks(Bytes b) {
  Embedded out;
  if (b.size() < 20) return out;
  framing::BytesReader reader(b);
  framing::png_chunks(reader, [&](std::uint32_t type, std::uint64_t start, std::uint64_t end) {
    const Bytes data = b.subspan(start, end - start);
    if (type == framing::fourcc("eXIf")) {
      out.exif = exif_chunk(data);
    } else if (type == framing::fourcc("iTXt") && data.size() >= 21 && starts_with(data, kPngXmpKeyword) &&
               data[18] == 0) {
      const std::string_view rest = io::as_chars(data.subspan(20));
      const std::size_t language_end = rest.find('\0');
      if (language_end != std::string_view::npos) {
        const std::size_t keyword_end = rest.find('\0', language_end + 1);
        if (keyword_end != std::string_view::npos) out.xmp = text(data.subspan(20 + keyword_end + 1));
      }
    }
    return true;
  });
  return out;
}

Embedded webp_chunks(Bytes b) {
  Embedded out;
  if (b.size() < 20) return out;
  framing::BytesReader reader(b);
  framing::webp_chunks(reader, [&](std::uint32_t type, std::uint64_t start, std::uint64_t end) {
    const Bytes data = b.subspan(start, end - start);
    if (type == framing::fourcc("EXIF")) {
      out.exif = exif_chunk(data);
    } else if (type == framing::fourcc("XMP ")) {
      out.xmp = text(data);
    }
    return true;
  });
  return out;
}

Embedded embedded(Bytes file) {
  if (io::has_signature(file, io::Signature::Raf)) return raf(file);
  if (const auto cr3 = cr3::parse_cr3(file)) {
    Embedded out;
    out.exif = cr3::merged_exif(*cr3);
    if (cr3->xmp) out.xmp = text(*cr3->xmp);
    return out;
  }
  if (io::has_signature(file, io::Signature::JpegStart)) return jpeg_segments(file);
  if (io::has_signature(file, io::Signature::Png)) return png_chunks(file);
  if (io::has_signature(file, io::Signature::WebP)) return webp_chunks(file);
  if (io::has_signature(file, io::Signature::Psd)) return psd_file(file);
  if (io::has_signature(file, io::Signature::JxlContainer)) return jxl_file(file);
  return tiff_file(file);
}

}  // namespace osprane::meta::container
