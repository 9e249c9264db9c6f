#include "io/signature.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace osprane::io {
namespace {

using namespace std::string_literals;

Bytes view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Signature, EachRowKnowsItsOwnBytes) {
  struct Case {
    std::string bytes;
    std::vector<Signature> want;  // every signature the bytes carry
  };
  const std::string bmp = "BM"s + std::string(12, '\0') + "\x28\0\0\0"s + std::string(8, '\0');
  const Case cases[] = {
      {"\xFF\xD8\xFF\xE0", {Signature::JpegStart, Signature::Jpeg}},
      {"\xFF\xD8\x00\x00"s, {Signature::JpegStart}},
      {"\x89PNG\r\n\x1A\n", {Signature::Png}},
      {"GIF89a", {Signature::Gif}},
      {"GIF88a", {}},
      {"RIFF\0\0\0\0WEBP"s, {Signature::WebP}},
      {"RIFF\0\0\0\0WAVE"s, {}},
      {"\xFF\x0A", {Signature::JxlCodestream}},
      {"\0\0\0\x0CJXL \r\n\x87\n"s, {Signature::JxlContainer}},
      {"8BPS\0\x01"s, {Signature::Psd}},
      {"8BPS\0\x03"s, {}},
      {bmp, {Signature::Bmp}},
      {"BM"s + std::string(24, '\0'), {}},
      {"MM\0*\0\0\0\x08"s, {Signature::Tiff}},
      {"II+\0"s, {Signature::BigTiff}},
      {"\0\0\0\x18""ftypheic"s, {Signature::IsoMedia}},
      {"\0\0\0\x18""ftypcrx "s, {Signature::IsoMedia, Signature::Cr3}},
      {"II*\0\x10\0\0\0CR\x02\0"s, {Signature::Tiff, Signature::Cr2, Signature::CanonTiff}},
      {"MM\0*\0\0\0\x10" "CR\x02\0"s, {Signature::Tiff, Signature::CanonTiff}},
      {"FUJIFILMCCD-RAW 0201", {Signature::Raf}},
      {"FUJIFILMCCD-RA", {}},
      {"IIRS\x08\0\0\0"s, {Signature::Orf}},
      {"IIU\0\x08\0\0\0"s, {Signature::Rw2}},
      {"\0MRM"s, {Signature::Mrw}},
      {"FOVb", {Signature::X3f}},
      {"II\x1A\0\0\0HEAPCCDR"s, {Signature::Crw}},
      {"II\x1A\0\0\0HEAP"s, {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<Signature> got;
    for (const SignatureRow& row : signatures())
      if (row.test(view(c.bytes))) got.push_back(row.signature);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Signature, FirstInTheCallersOrder) {
  const std::string cr2 = "II*\0\x10\0\0\0CR\x02\0"s;
  const Signature raw_first[] = {Signature::Cr2, Signature::Tiff};
  const Signature tiff_first[] = {Signature::Tiff, Signature::Cr2};
  EXPECT_EQ(first_signature(view(cr2), raw_first), Signature::Cr2);
  EXPECT_EQ(first_signature(view(cr2), tiff_first), Signature::Tiff);
  EXPECT_EQ(first_signature(view("GIF89a"), raw_first), std::nullopt);
  EXPECT_EQ(name(Signature::Orf), "ORF");
  EXPECT_TRUE(has_signature(view("FOVb"), Signature::X3f));
}

}  // namespace
}  // namespace osprane::io
