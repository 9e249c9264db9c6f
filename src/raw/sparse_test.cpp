#include "raw/sparse.h"

#include <gtest/gtest.h>

#include "raw/testing/tiff_files.h"
#include "tiff/image.h"

namespace osprane::raw::sparse {
namespace {

using raw::testing::IfdBuilder;
using raw::testing::Value;
using raw::testing::image_ifd;
using raw::testing::jpeg_stub;
using raw::testing::write_tiff;

using Bytes8 = std::vector<std::uint8_t>;

TEST(Ranges, InsertMergesTotalAndMinus) {
  Ranges r{{0, 10}, {20, 30}};
  r.insert(10, 20);
  EXPECT_EQ(r.intervals(), (std::vector<Ranges::Interval>{{0, 30}}));
  EXPECT_EQ((Ranges{{0, 5}, {10, 12}}.total()), 7u);
  Ranges gaps{{0, 5}, {10, 12}};
  gaps.insert(7, 7);  // empty: nothing
  gaps.insert(40, 50);
  gaps.insert(3, 11);
  EXPECT_EQ(gaps.intervals(), (std::vector<Ranges::Interval>{{0, 12}, {40, 50}}));
  const Ranges cut = Ranges{{0, 100}}.minus(Ranges{{10, 20}, {30, 40}, {90, 200}});
  EXPECT_EQ(cut.intervals(), (std::vector<Ranges::Interval>{{0, 10}, {20, 30}, {40, 90}}));
  EXPECT_TRUE(cut.covers(21, 29));
  EXPECT_FALSE(cut.covers(5, 15));
  EXPECT_TRUE(cut.overlaps(Ranges{{85, 95}}));
  EXPECT_FALSE(cut.overlaps(Ranges{{10, 20}}));
  EXPECT_EQ((Ranges{{0, UINT64_MAX}, }.total()), UINT64_MAX);
}

// Runs the loader's loop: reads what each plan asks for. Returns the final
// plan and the bytes read.
std::pair<ReadPlan, Ranges> follow(const Bytes8& file, Ranges present, int max_passes = 50) {
  for (int pass = 0; pass < max_passes; ++pass) {
    ReadPlan plan = preview_plan(file, file.size(), present);
    const auto* need = std::get_if<Need>(&plan);
    if (!need) return {plan, present};
    for (const auto& [s, e] : need->ranges.intervals()) present.insert(s, e);
  }
  ADD_FAILURE() << "the plan does not settle";
  return {Whole{"loop"}, present};
}

// A DNG: a 20 MB raw strip, a preview JPEG and the directories.
Bytes8 large_dng(std::size_t strip_bytes, const Bytes8& preview) {
  IfdBuilder ifd0 = image_ifd(256, 171, preview, 7, 6, 8);
  ifd0.set(254, Value::long_({1}));
  ifd0.set(271, Value::ascii("Camera"));
  ifd0.set(50706, Value::byte({1, 4, 0, 0}));
  IfdBuilder raw = image_ifd(4000, static_cast<std::uint32_t>(strip_bytes / 8000), Bytes8(strip_bytes, 0x5A));
  ifd0.subifds.push_back(raw);
  return write_tiff({ifd0});
}

TEST(PreviewPlan, FirstPassAsksForTheHeader) {
  const Bytes8 file = large_dng(400'000, jpeg_stub(256, 171));
  const ReadPlan plan = preview_plan(file, file.size(), Ranges{{0, 8}});
  EXPECT_EQ(plan, ReadPlan(Need{Ranges{{8, 16}}}));
}

TEST(PreviewPlan, LargeDngSkipsTheStripBeyondItsHead) {
  const Bytes8 preview = jpeg_stub(256, 171, 3, 30'000);
  const Bytes8 file = large_dng(20'000'000, preview);
  const auto [plan, present] = follow(file, Ranges{{0, 4096}});
  EXPECT_EQ(plan, ReadPlan(Ready{}));
  const auto tiff = tiff::Tiff::parse(file);
  const std::uint64_t strip = tiff->ifds.front().subifds.front().image()->offsets.front();
  // The plan read the strip's first 64 KiB and nothing else of it ...
  EXPECT_TRUE(present.covers(strip, strip + 65'536));
  EXPECT_FALSE(present.overlaps(Ranges{{strip + 65'536, strip + 20'000'000}}));
  // ... and everything else: header, preview, directories and values.
  EXPECT_EQ(present.total(), file.size() - (20'000'000 - 65'536));
  EXPECT_TRUE(present.covers(0, strip));
}

TEST(PreviewPlan, SmallRawImagesAreReadWhole) {
  const Bytes8 file = large_dng(200'000, jpeg_stub(256, 171));
  const auto [plan, present] = follow(file, Ranges{{0, 16}});
  EXPECT_EQ(plan, ReadPlan(Ready{}));
  EXPECT_EQ(present, (Ranges{{0, file.size()}}));
}

TEST(PreviewPlan, MetadataInsideTheStripForcesAWholeRead) {
  Bytes8 file = large_dng(400'000, jpeg_stub(256, 171));
  // Point IFD0's Make value into the strip.
  const auto tiff = tiff::Tiff::parse(file);
  const tiff::Entry* make = tiff->ifds.front().get(271);
  ASSERT_NE(make, nullptr);
  // Find the entry in the directory table and rewrite its value offset.
  const std::uint64_t table = tiff->ifds.front().offset + 2;
  for (std::uint64_t at = table; at + 12 <= file.size(); at += 12) {
    if (file[at] == (271 & 0xFF) && file[at + 1] == (271 >> 8)) {
      const std::uint32_t inside = 200'000;
      for (int i = 0; i < 4; ++i) file[at + 8 + i] = static_cast<std::uint8_t>(inside >> (8 * i));
      break;
    }
  }
  const auto [plan, present] = follow(file, Ranges{{0, 16}});
  EXPECT_EQ(plan, ReadPlan(Whole{"metadata inside sample data"}));
}

TEST(PreviewPlan, FormatsThatCannotBeReadInPart) {
  IfdBuilder nef = image_ifd(16, 16, Bytes8(512));
  nef.set(271, Value::ascii("NIKON CORPORATION"));
  IfdBuilder thumb = image_ifd(8, 8, Bytes8(64), 1, 2, 8);
  thumb.subifds.push_back(nef);
  thumb.set(271, Value::ascii("NIKON CORPORATION"));
  const Bytes8 nef_file = write_tiff({thumb});
  EXPECT_EQ(follow(nef_file, Ranges{{0, 16}}).first, ReadPlan(Whole{"its header probe reads samples"}));
  Bytes8 orf(64, 0);
  orf[0] = 'I', orf[1] = 'I', orf[2] = 'R', orf[3] = 'O';
  EXPECT_EQ(follow(orf, Ranges{{0, 64}}).first, ReadPlan(Whole{"an ORF header probe reads samples"}));
  const Bytes8 text(64, 'x');
  EXPECT_EQ(follow(text, Ranges{{0, 64}}).first, ReadPlan(Whole{"not a raw layout read in part"}));
  const Bytes8 plain = write_tiff({image_ifd(8, 8, Bytes8(64), 1, 2, 8)});
  EXPECT_EQ(follow(plain, Ranges{{0, 16}}).first, ReadPlan(Whole{"not a supported raw"}));
}

TEST(PreviewPlan, LoopingDirectoryChainIsWalkedOnce) {
  Bytes8 file = large_dng(1000, jpeg_stub(64, 48));
  const auto tiff = tiff::Tiff::parse(file);
  // Point IFD0's next-directory field back at IFD0.
  const std::uint64_t ifd0 = tiff->ifds.front().offset;
  const std::uint16_t count = static_cast<std::uint16_t>(file[ifd0] | file[ifd0 + 1] << 8);
  const std::uint64_t next = ifd0 + 2 + 12 * count;
  for (int i = 0; i < 4; ++i) file[next + i] = static_cast<std::uint8_t>(ifd0 >> (8 * i));
  const auto [plan, present] = follow(file, Ranges{{0, 16}});
  EXPECT_EQ(plan, ReadPlan(Ready{}));
}

// A CR3-like file: ftyp, moov (with nothing parseable), mdat.
TEST(PreviewPlan, Cr3AsksForEveryBoxButMdat) {
  Bytes8 file = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
  auto box = [&](const char* type, std::size_t payload) {
    const auto size = static_cast<std::uint32_t>(8 + payload);
    file.insert(file.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                             static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), payload, 0);
  };
  box("moov", 100);
  box("mdat", 1'000'000);
  box("uuid", 50);
  const ReadPlan first = preview_plan(file, file.size(), Ranges{{0, 16}});
  const auto* need = std::get_if<Need>(&first);
  ASSERT_NE(need, nullptr);
  // The box headers are asked for first, then the boxes themselves.
  const auto [plan, present] = follow(file, Ranges{{0, 16}});
  EXPECT_FALSE(present.covers(24 + 108 + 32, 24 + 108 + 1'000'008));
  EXPECT_TRUE(present.covers(24 + 108 + 1'000'008, file.size()));
  EXPECT_TRUE(std::holds_alternative<Ready>(plan) || std::holds_alternative<Whole>(plan));
}

}  // namespace
}  // namespace osprane::raw::sparse
