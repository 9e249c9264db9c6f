#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/local/mask_shape_json.h"
#include "develop/local/seg_mask.h"
#include "develop/local/seg_mask_json.h"
#include "develop/local/testing/json_paths.h"
#include "geom/geom_json.h"
// One test reads a mask kind's own record, which nothing else reads alone.
#include "json/record.h"

namespace osprane::develop::settings {
namespace {

using testing::expect_refusals;
using testing::read_agreeing;
using testing::write_all_targets;

TEST(SegMaskJson, ReadsAndWrites) {
  const SegMask whole{288, "AAAA", std::nullopt};
  EXPECT_EQ(write_all_targets(whole), R"({"side":288,"data":"AAAA"})");
  const SegMask part{16, "x/+=", std::array<double, 4>{0.25, 0, 0.75, 1}};
  EXPECT_EQ(write_all_targets(part), R"({"side":16,"data":"x/+=","rect":[0.25,0.0,0.75,1.0]})");

  EXPECT_EQ(read_agreeing<SegMask>(R"({"side":288,"data":"AAAA","rect":null,"model":"sam"})"), whole);
  EXPECT_EQ(json::to_text(read_agreeing<SegMask>(R"({"rect":null,"data":"AAAA","side":288})")),
            R"({"side":288,"data":"AAAA"})");
  EXPECT_EQ(read_agreeing<SegMask>(R"([288,"AAAA"])"), whole);
  EXPECT_EQ(read_agreeing<SegMask>(R"([288,"AAAA",null])"), whole);
  EXPECT_EQ(read_agreeing<SegMask>(R"([16,"x/+=",[0.25,0,0.75,1]])"), part);
  // The text is kept as given; damage only shows when decoding.
  EXPECT_EQ(read_agreeing<SegMask>(R"({"side":0,"data":"-_*"})"), (SegMask{0, "-_*", std::nullopt}));
}

TEST(SegMaskJson, Refusals) {
  expect_refusals<SegMask>({
      {R"({"side":1,"side":1,"data":""})", "duplicate field `side`", "<no error>"},
      {R"({"side":1,"data":"","rect":null,"rect":null})", "duplicate field `rect`", "<no error>"},
      {R"({})", "missing field `side`"},
      {R"({"data":""})", "missing field `side`"},
      {R"({"side":1})", "missing field `data`"},
      {R"({"side":-1,"data":""})", "invalid value: integer `-1`, expected u32"},
      {R"({"side":1.5,"data":""})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"side":1,"data":5})", "invalid type: integer `5`, expected a string"},
      {R"({"side":1,"data":"","rect":[0,0,1]})", "invalid length 3, expected an array of length 4"},
      {R"({"side":1,"data":"","rect":"all"})", "invalid type: string \"all\", expected an array of length 4"},
      {"[1]", "invalid length 1, expected struct SegMask with 3 elements"},
      {"[]", "invalid length 0, expected struct SegMask with 3 elements"},
      {R"([1,"",null,4])", "trailing characters", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {R"("grid")", "invalid type: string \"grid\", expected struct SegMask"},
  });
}

// The detail list of an object or prompt shape.
TEST(SegMaskJson, DetailListKeepsTheFirstFourAndSkipsTheRestUnread) {
  const MaskShape six = read_agreeing<MaskShape>(
      R"({"kind":"prompt","text":"a","detail":[[1,"a"],[2,"b"],[3,"c"],[4,"d"],{"bad":true},7]})");
  const auto* prompt = six.as<MaskShape::Prompt>();
  ASSERT_NE(prompt, nullptr);
  ASSERT_EQ(prompt->detail.size(), 4u);
  EXPECT_EQ(prompt->detail[3], (SegMask{4, "d", std::nullopt}));

  // The kind's record read on its own, straight from text, keeps the same cap.
  const auto direct = json::from_text<MaskShape::Object>(
      R"({"hint":[],"detail":[[1,"a"],[2,"b"],[3,"c"],[4,"d"],{"bad":true},7]})");
  ASSERT_TRUE(direct.has_value()) << direct.error().display();
  EXPECT_EQ(direct->detail.size(), 4u);

  expect_refusals<MaskShape>({
      {R"({"kind":"object","hint":[],"detail":[[1,"a"],{"side":2}]})", "missing field `data`"},
      {R"({"kind":"object","hint":[],"detail":null})", "invalid type: null, expected a list of segmentations"},
      {R"({"kind":"object","hint":[],"detail":{}})", "invalid type: map, expected a list of segmentations"},
  });
}

// A shape holding more detail records than a reader keeps used to be written
// whole and read back short. What is written now always reads back whole.
TEST(SegMaskJson, WrittenDetailListsReadBackWhole) {
  MaskShape::Object object;
  object.hint = {{0.5, 0.5}};
  for (std::uint32_t i = 1; i <= 6; ++i) object.detail.push_back(SegMask{i, "AA==", std::nullopt});
  const std::string text = write_all_targets(MaskShape(object));
  const MaskShape back = read_agreeing<MaskShape>(text);
  EXPECT_EQ(json::to_text(back), text);
  EXPECT_EQ(back.as<MaskShape::Object>()->detail.size(), SegMask::kMaxDetail);

  // Capping on entry keeps the record itself equal to what it stores.
  cap_detail(object.detail);
  EXPECT_EQ(back, MaskShape(object));
}

}  // namespace
}  // namespace osprane::develop::settings
