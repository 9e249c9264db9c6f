#include <gtest/gtest.h>

#include <cstring>

#include "meta/focus_read.h"
#include "meta/internal/testing_util.h"

namespace osprane::meta::focus_read {
namespace {

using namespace meta::testing;

struct FakeFile {
  std::vector<std::uint8_t> bytes;
  int calls = 0;
  int fail_on_call = 0;  // 0: never
  ReadFn fn() {
    return [this](std::uint64_t offset, std::span<std::uint8_t> buf) -> std::expected<void, IoError> {
      ++calls;
      if (fail_on_call != 0 && calls == fail_on_call) return std::unexpected(IoError{"disk on fire"});
      if (offset + buf.size() > bytes.size()) return std::unexpected(IoError{"short read"});
      std::memcpy(buf.data(), bytes.data() + offset, buf.size());
      return {};
    };
  }
  std::expected<HeaderRead, IoError> read() { return read_header(bytes.size(), fn()); }
};

void put32(std::vector<std::uint8_t>& b, std::size_t i, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// A little-endian Sony-like stream whose headerless maker note holds the
// focus mode and location; returns the stream and the note's offset.
std::pair<std::vector<std::uint8_t>, std::uint64_t> sony(std::string_view note_header = {}) {
  auto build = [&](const std::vector<std::uint8_t>& note) {
    return tiff_stream({{271, ascii("SONY")}, {272, ascii("ILCE-1")}}, {{37500, tiff::Value::undefined(note)}});
  };
  std::vector<std::uint8_t> note(46 + note_header.size(), 0);
  const std::uint64_t at = tiff::Tiff::parse(build(note))->exif()->get(37500)->offset;
  const std::size_t h = note_header.size();
  if (h > 0) std::memcpy(note.data(), note_header.data(), h);
  note[h] = 2;
  note[h + 2] = 0x1B, note[h + 3] = 0x20, note[h + 4] = 3, note[h + 6] = 1, note[h + 10] = 3;  // 8219 SHORT 1 = 3
  note[h + 14] = 0x27, note[h + 15] = 0x20, note[h + 16] = 4, note[h + 18] = 4;             // 8231 LONG 4
  put32(note, h + 22, static_cast<std::uint32_t>(at + h + 30));
  put32(note, h + 30, 6000), put32(note, h + 34, 4000), put32(note, h + 38, 1500), put32(note, h + 42, 1000);
  auto stream = build(note);
  return {stream, at + h};
}

TEST(FocusRead, PointInTheHeadNeedsNoFetchPass) {
  FakeFile f{sony().first};
  f.bytes.resize(20'000'000);
  auto r = f.read();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->focus.has_value());
  EXPECT_EQ(r->focus->mode, "AF-C");
  EXPECT_EQ(r->bytes_read, 32768u);
  EXPECT_EQ(f.calls, 1);
}

TEST(FocusRead, ValueBeyondTheHeadFetchesOnePage) {
  auto [stream, note] = sony();
  FakeFile f{stream};
  f.bytes.resize(1'000'000);
  put32(f.bytes, note + 22, 40000);
  for (std::uint32_t i = 0; i < 4; ++i) put32(f.bytes, 40000 + 4 * i, std::array<std::uint32_t, 4>{6000, 4000, 1500, 1000}[i]);
  auto r = f.read();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->focus.has_value());
  EXPECT_EQ(r->bytes_read, 32768u + 4096u);
}

TEST(FocusRead, SmallFileIsItsOwnHead) {
  FakeFile f{sony().first};
  f.bytes.resize(32768);
  auto r = f.read();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->focus.has_value());
  EXPECT_EQ(r->bytes_read, 32768u);
}

TEST(FocusRead, JpegSkipsOtherSegmentsButReadsEveryApp1) {
  const auto exif_payload = sony().first;
  std::vector<std::uint8_t> xmp(60 * 1024, ' ');
  FakeFile f{jpeg({segment(0xE1, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), xmp),
                   segment(0xE1, std::string_view("Exif\0\0", 6), exif_payload)})};
  auto r = f.read();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->focus.has_value());
  EXPECT_GT(r->bytes_read, 32768u);

  std::vector<std::vector<std::uint8_t>> many;
  std::vector<std::uint8_t> filler;
  for (int i = 0; i < 1100; ++i) {
    const auto s = segment(0xE2, "", {});
    filler.insert(filler.end(), s.begin(), s.end());
  }
  const auto exif_seg = segment(0xE1, std::string_view("Exif\0\0", 6), exif_payload);
  filler.insert(filler.end(), exif_seg.begin(), exif_seg.end());
  FakeFile crowded{jpeg({filler})};
  auto none = crowded.read();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->focus.has_value());
}

TEST(FocusRead, OtherMakersAndFormatsGiveNoPoint) {
  FakeFile nikon{sony(std::string_view("Nikon\0\x02\x10\0\0\0\0", 12)).first};
  auto r = nikon.read();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->focus.has_value());
  FakeFile bigtiff{{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_FALSE(bigtiff.read()->focus.has_value());
  FakeFile png{bytes_of("\x89PNG\r\n\x1a\n")};
  EXPECT_FALSE(png.read()->focus.has_value());
  FakeFile empty{{}};
  EXPECT_FALSE(empty.read()->focus.has_value());
}

TEST(FocusRead, BudgetAndErrors) {
  auto [stream, note] = sony();
  FakeFile big{stream};
  big.bytes.resize(4'000'000);
  // The location tag now claims 600,000 LONGs far from the head.
  put32(big.bytes, note + 18, 600000);
  put32(big.bytes, note + 22, 100000);
  auto r = big.read();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->focus.has_value());
  EXPECT_LE(r->bytes_read, kByteBudget);

  FakeFile failing{stream};
  failing.bytes.resize(1'000'000);
  put32(failing.bytes, note + 22, 40000);
  failing.fail_on_call = 2;
  auto e = failing.read();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, "disk on fire");
}

TEST(FocusRead, LoadedRangesMerge) {
  Loaded l;
  l.insert(10, 20);
  l.insert(30, 40);
  l.insert(20, 30);
  ASSERT_EQ(l.ranges.size(), 1u);
  EXPECT_EQ(l.ranges[0], (std::pair<std::uint64_t, std::uint64_t>{10, 40}));
  l.insert(50, 50);
  EXPECT_EQ(l.ranges.size(), 1u);
  l.insert(0, 5);
  EXPECT_EQ(l.ranges.size(), 2u);
  EXPECT_TRUE(l.covers(12, 40));
  EXPECT_FALSE(l.covers(4, 12));
}

}  // namespace
}  // namespace osprane::meta::focus_read
