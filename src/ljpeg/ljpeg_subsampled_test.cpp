#include "ljpeg/ljpeg_subsampled.h"

#include <gtest/gtest.h>

#include <vector>

#include "ljpeg/testing/ljpeg_stream.h"

namespace osprane::ljpeg {
namespace {

using testing::StreamBuilder;
using testing::StreamSpec;
using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

using testing::lj_corrupt;

StreamSpec yuv(unsigned width, unsigned height, std::uint8_t luma = 0x22) {
  return StreamSpec{.precision = 12, .width = width, .height = height, .sampling = {luma, 0x11, 0x11}};
}

// Every sample of a frame with difference 1.
Bytes all_ones(const StreamSpec& spec, std::size_t samples) {
  StreamBuilder b(spec);
  for (std::size_t i = 0; i < samples; ++i) b.diff(1);
  return b.finish();
}

TEST(LjpegSubsampled, Refusals) {
  struct Case {
    const char* name;
    StreamSpec spec;
    LjpegError error;
  };
  const LjpegError layout = LjpegError::unsupported("lossless JPEG subsampling layout");
  const LjpegError predictor = LjpegError::unsupported("lossless JPEG subsampled predictor / restarts");
  const LjpegError dims = lj_corrupt("subsampled frame dimensions do not match MCU size");
  StreamSpec four = yuv(4, 4);
  four.sampling.push_back(0x11);
  StreamSpec tall = yuv(4, 4, 0x12);
  StreamSpec wide_chroma = yuv(4, 4);
  wide_chroma.sampling[1] = 0x21;
  StreamSpec six = yuv(4, 4);
  six.predictor = 6;
  StreamSpec restarts = yuv(4, 4);
  restarts.restart_interval = 1;
  const std::vector<Case> cases = {
      {"four components", four, layout},   {"luma 1x2", tall, layout},   {"chroma 2x1", wide_chroma, layout},
      {"predictor 6", six, predictor},     {"restarts", restarts, predictor}, {"odd width", yuv(5, 4), dims},
      {"height 3 with 2x2", yuv(4, 3), dims}};
  for (const Case& c : cases) {
    const auto info = frame_info_subsampled(StreamBuilder(c.spec).finish());
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), c.error) << c.name;
  }
  StreamSpec dri_zero = yuv(4, 4);
  dri_zero.dri = true;
  EXPECT_TRUE(frame_info_subsampled(StreamBuilder(dri_zero).finish()));
}

TEST(LjpegSubsampled, PlaneSizesOfTwoByOne) {
  const auto frame = decode_subsampled(all_ones(yuv(4, 2, 0x21), 16), 16, false);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->v_factor, 1u);
  EXPECT_EQ(frame->planes[0].size(), 8u);
  EXPECT_EQ(frame->planes[1].size(), 4u);
  EXPECT_EQ(frame->planes[2].size(), 4u);
  EXPECT_EQ(frame_info_subsampled(all_ones(yuv(4, 2, 0x21), 16))->v_factor, 1u);
  EXPECT_EQ(decode_subsampled(all_ones(yuv(4, 2, 0x21), 16), 15, false).error(),
            LjpegError::limit("lossless JPEG frame larger than expected"));
}

TEST(LjpegSubsampled, PredictionWithinPlanes) {
  const auto frame = decode_subsampled(all_ones(yuv(4, 4), 24), 24, false);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->planes[0].to_vector(), (Samples{2049, 2050, 2051, 2052,    //
                                                   2050, 2051, 2052, 2053,    //
                                                   2050, 2051, 2052, 2053,    // first Y of MCU row 1: two rows up
                                                   2051, 2052, 2053, 2054}));
  EXPECT_EQ(frame->planes[1].to_vector(), (Samples{2049, 2050, 2050, 2051}));
  EXPECT_EQ(frame->planes[2].to_vector(), (Samples{2049, 2050, 2050, 2051}));
}

TEST(LjpegSubsampled, ChainedPrediction) {
  const auto frame = decode_subsampled(all_ones(yuv(4, 4), 24), 24, true);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->planes[0].to_vector(), (Samples{2049, 2050, 2053, 2054,    //
                                                   2051, 2052, 2055, 2056,    //
                                                   2050, 2051, 2054, 2055,    //
                                                   2052, 2053, 2056, 2057}));
  EXPECT_EQ(frame->planes[1].to_vector(), (Samples{2049, 2050, 2050, 2051}));
}

TEST(LjpegSubsampled, PointTransformDoublesEveryPlane) {
  StreamSpec spec = yuv(2, 1, 0x21);
  spec.point_transform = 1;
  const auto frame = decode_subsampled(all_ones(spec, 4), 4, false);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->planes[0].to_vector(), (Samples{2050, 2052}));
  EXPECT_EQ(frame->planes[1].to_vector(), Samples{2050});
}

TEST(LjpegSubsampled, DamagedData) {
  // 16 MCUs of 5-bit codes with 1 extra bit each: the last row needs bits
  // the stream no longer has.
  Bytes stream = all_ones(yuv(8, 8), 96);
  stream.erase(stream.end() - 3, stream.end());  // EOI and the last data byte
  EXPECT_EQ(decode_subsampled(stream, 96, false).error(), lj_corrupt("entropy data exhausted"));

  StreamSpec spec = yuv(2, 1, 0x21);
  spec.symbol_17 = true;
  EXPECT_EQ(decode_subsampled(StreamBuilder(spec).diff(1).code(17).finish(), 4, false).error(),
            lj_corrupt("invalid difference category"));
  EXPECT_EQ(decode_subsampled(StreamBuilder(yuv(2, 1, 0x21)).diff(1).bits(0x1F, 5).finish(), 4, false).error(),
            lj_corrupt("invalid Huffman code"));
}

}  // namespace
}  // namespace osprane::ljpeg
