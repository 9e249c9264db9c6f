// The PDF writer's byte layout: object offsets, the cross-reference table,
// the trailer and the extension texts, over memory and over a file.
#include "engine/pdf/pdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/testing/shared_data.h"

namespace osprane::engine::pdf {
namespace {

std::string pdf_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> pdf_one_a4(std::vector<std::uint8_t> before = {}) {
  auto doc = Pdf<MemoryOutput>::create(MemoryOutput(std::move(before)));
  EXPECT_TRUE(doc);
  const std::vector<std::uint8_t> jpeg(1000, 0xAB);
  EXPECT_TRUE(doc->image_page(jpeg, 1240, 1754, 595.28, 841.89, ""));
  auto out = std::move(*doc).finish("");
  EXPECT_TRUE(out);
  return std::move(*out).take();
}

TEST(Pdf, OneA4PageHasTheExpectedOffsetsAndSize) {
  const std::string text = pdf_text(pdf_one_a4());
  EXPECT_EQ(text.size(), 1696u);
  EXPECT_EQ(text.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  struct Case {
    const char* object;
    std::size_t offset;
  };
  for (const Case c : {Case{"3 0 obj\n", 15}, Case{"4 0 obj\n", 150}, Case{"5 0 obj\n", 236},
                       Case{"2 0 obj\n", 1406}, Case{"1 0 obj\n", 1463}}) {
    EXPECT_EQ(text.find(c.object), c.offset) << c.object;
  }
  EXPECT_NE(text.find("xref\n0 6\n0000000000 65535 f \n0000001463 00000 n \n0000001406 00000 n \n"
                      "0000000015 00000 n \n0000000150 00000 n \n0000000236 00000 n \ntrailer\n"
                      "<< /Size 6 /Root 1 0 R >>\nstartxref\n1512\n%%EOF\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("%%EOF\n"));
  EXPECT_NE(text.find("<<  /Length 35 >>\nstream\nq 595.28 0 0 841.89 0 0 cm /Im Do Q\nendstream"),
            std::string::npos);
  EXPECT_NE(text.find("/Width 1240 /Height 1754 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
                      "/Length 1000 >>"),
            std::string::npos);
}

TEST(Pdf, OffsetsCountFromTheDocumentNotTheBuffer) {
  const std::vector<std::uint8_t> before(100, 'x');
  const std::string text = pdf_text(pdf_one_a4(before));
  ASSERT_EQ(text.size(), 1796u);
  EXPECT_EQ(text.substr(0, 100), std::string(100, 'x'));
  EXPECT_EQ(text.substr(100).find("3 0 obj\n"), 15u);
  EXPECT_NE(text.find("0000000015 00000 n \n"), std::string::npos);
  EXPECT_NE(text.find("startxref\n1512\n"), std::string::npos);
}

TEST(Pdf, PagesExtrasAndNumbers) {
  auto doc = Pdf<MemoryOutput>::create(MemoryOutput());
  ASSERT_TRUE(doc);
  const std::vector<std::uint8_t> jpeg(10, 1);
  ASSERT_TRUE(doc->image_page(jpeg, 2, 2, 612, 792, " /Dur 2.00"));
  ASSERT_TRUE(doc->image_page(jpeg, 2, 2, 612, 792, ""));
  ASSERT_TRUE(doc->image_page(jpeg, 2, 2, 612, 792, ""));
  auto out = std::move(*doc).finish(" /PageMode /FullScreen");
  ASSERT_TRUE(out);
  const std::string text = pdf_text(std::move(*out).take());
  EXPECT_NE(text.find("/Count 3 /Kids [3 0 R 6 0 R 9 0 R]"), std::string::npos);
  EXPECT_NE(text.find("<< /Size 12 /Root 1 0 R >>"), std::string::npos);
  EXPECT_NE(text.find("/MediaBox [0 0 612.00 792.00]"), std::string::npos);
  EXPECT_NE(text.find("q 612.00 0 0 792.00 0 0 cm /Im Do Q"), std::string::npos);
  EXPECT_NE(text.find("/Contents 4 0 R /Dur 2.00 >>"), std::string::npos);
  EXPECT_NE(text.find("/Contents 7 0 R >>"), std::string::npos);
  EXPECT_NE(text.find("<< /Type /Catalog /Pages 2 0 R /PageMode /FullScreen >>"), std::string::npos);
}

TEST(Pdf, NoPagesIsRefusedAndWritesNothingMore) {
  auto doc = Pdf<MemoryOutput>::create(MemoryOutput());
  ASSERT_TRUE(doc);
  auto out = std::move(*doc).finish("");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "PDF: no pages");
}

TEST(Pdf, FileOutputWritesTheSameBytesAndReportsErrors) {
  osprane::testing::TempDir dir;
  const std::string path = (dir.path() / "a.pdf").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    auto doc = Pdf<FileOutput>::create(FileOutput(fd));
    ASSERT_TRUE(doc);
    // Larger than the buffer, so the direct write path runs too.
    const std::vector<std::uint8_t> jpeg(1000, 0xAB);
    ASSERT_TRUE(doc->image_page(jpeg, 1240, 1754, 595.28, 841.89, ""));
    ASSERT_TRUE(std::move(*doc).finish(""));
  }
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, pdf_one_a4());

  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  auto doc = Pdf<FileOutput>::create(FileOutput(full));
  ASSERT_TRUE(doc);  // the header stays in the buffer
  const std::vector<std::uint8_t> big(20000, 1);
  const auto page = doc->image_page(big, 2, 2, 10, 10, "");
  ::close(full);
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().starts_with("PDF: ")) << page.error();
  EXPECT_EQ(doc->page_count(), 0u);
}

}  // namespace
}  // namespace osprane::engine::pdf
