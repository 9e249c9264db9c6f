#include "codecs/video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/testing/shared_data.h"
#include "codecs/internal/video_boxes.h"

namespace osprane::codecs::video {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t be(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// The payload of the first box found along `path` (e.g. {"moov", "trak"}),
// walking plain boxes; `skip` bytes of a full box's version and flags, or of
// a sample entry, are the caller's to skip.
std::optional<Bytes> find_box(const Bytes& file, std::vector<std::string> path, std::size_t from = 0,
                              std::size_t to = SIZE_MAX) {
  to = std::min(to, file.size());
  std::size_t at = from;
  while (at + 8 <= to) {
    std::uint64_t size = be(file, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      size = be(file, at + 8, 8);
      header = 16;
    }
    if (size < header || at + size > to) return std::nullopt;
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == path.front()) {
      if (path.size() == 1) return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + header),
                                         file.begin() + static_cast<std::ptrdiff_t>(at + size));
      path.erase(path.begin());
      return find_box(file, path, at + header, at + size);
    }
    at += size;
  }
  return std::nullopt;
}

Bytes av1_config_fixture() { return av1_config(Bytes{0x0A, 0x01, 0x00}); }

Sample sample(std::uint64_t duration, bool key, std::size_t size = 10) {
  return Sample{Bytes(size, key ? 0xAA : 0xBB), duration, key};
}

// Writes the samples into a container in memory; the error of the first
// failing step otherwise.
Result<Bytes> write_video(Container container, const std::vector<Sample>& samples, std::uint32_t fps = 30,
                          bool config = true) {
  auto writer = VideoWriter::create(std::make_unique<MemorySink>(), container, 64, 48, fps);
  if (!writer) return std::unexpected(writer.error());
  if (config) writer->set_config(av1_config_fixture());
  for (const Sample& s : samples)
    if (auto r = writer->add(s); !r) return std::unexpected(r.error());
  auto sink = std::move(*writer).finish();
  if (!sink) return std::unexpected(sink.error());
  return static_cast<MemorySink&>(**sink).bytes();
}

std::string message_of(const Error& e) { return e.message(); }

TEST(VideoContainer, ParsesNamesIgnoringBlanksAndCase) {
  const std::pair<const char*, std::optional<Container>> cases[] = {
      {"mp4", Container::Mp4}, {" MP4\t", Container::Mp4}, {"  WebM ", Container::Webm},
      {"webm", Container::Webm}, {"mkv", std::nullopt},     {"", std::nullopt},
      {"mp 4", std::nullopt},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_container(text), want) << text;
}

TEST(VideoEbml, ElementSizesUseTheFewestBytesAvoidingAllOnes) {
  const std::pair<std::uint64_t, Bytes> cases[] = {
      {0, {0x80}},          {126, {0xFE}},         {127, {0x40, 0x7F}},
      {16382, {0x7F, 0xFE}}, {16383, {0x20, 0x3F, 0xFF}}, {2097150, {0x3F, 0xFF, 0xFE}},
  };
  for (const auto& [length, want] : cases) EXPECT_EQ(ebml_size(length), want) << length;
  EXPECT_EQ(el(0xEC, Bytes(127, 0)).size(), 1u + 2u + 127u);
}

TEST(VideoEbml, IdsAndIntegersDropLeadingBytes) {
  EXPECT_EQ(ebml_id(0x1A45DFA3), (Bytes{0x1A, 0x45, 0xDF, 0xA3}));
  EXPECT_EQ(ebml_id(0x2AD7B1), (Bytes{0x2A, 0xD7, 0xB1}));
  EXPECT_EQ(ebml_id(0x4286), (Bytes{0x42, 0x86}));
  EXPECT_EQ(ebml_id(0xA3), (Bytes{0xA3}));
  EXPECT_EQ(el_uint(0xE7, 0), (Bytes{0xE7, 0x81, 0x00}));
  EXPECT_EQ(el_uint(0xE7, 0x1234), (Bytes{0xE7, 0x82, 0x12, 0x34}));
  const std::pair<std::int64_t, Bytes> ints[] = {
      {-1, {0xFB, 0x81, 0xFF}},
      {-128, {0xFB, 0x81, 0x80}},
      {-129, {0xFB, 0x82, 0xFF, 0x7F}},
      {127, {0xFB, 0x81, 0x7F}},
      {128, {0xFB, 0x82, 0x00, 0x80}},
  };
  for (const auto& [value, want] : ints) {
    Bytes out;
    el_int_into(out, 0xFB, value);
    EXPECT_EQ(out, want) << value;
  }
}

TEST(VideoQuality, QuantizerFollowsTheQualityCurve) {
  const std::pair<int, int> cases[] = {{0, 252}, {1, 252}, {25, 191}, {50, 159}, {75, 128},
                                       {82, 119}, {90, 66}, {100, 0}, {255, 0}};
  for (auto [quality, want] : cases) EXPECT_EQ(av1_quantizer(static_cast<std::uint8_t>(quality)), want) << quality;
  EXPECT_EQ(av1_speed(0), 1);
  EXPECT_EQ(av1_speed(12), 10);
  EXPECT_EQ(av1_speed(7), 7);
}

Bytes solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return px;
}

TEST(VideoYuv, SolidColoursGiveLimitedRangeBt709) {
  struct Case {
    std::uint8_t r, g, b, y, u, v;
  };
  const Case cases[] = {
      {255, 255, 255, 235, 128, 128},
      {0, 0, 0, 16, 128, 128},
      {255, 0, 0, 63, 102, 240},
  };
  for (const Case& c : cases) {
    auto planes = yuv420(solid(4, 2, c.r, c.g, c.b), 4, 4, 2);
    ASSERT_TRUE(planes);
    EXPECT_EQ(planes->y, Bytes(8, c.y));
    EXPECT_EQ(planes->u, Bytes(2, c.u));
    EXPECT_EQ(planes->v, Bytes(2, c.v));
  }
}

TEST(VideoYuv, RefusesBadFrameSizes) {
  const Bytes four = solid(2, 2, 0, 0, 0);
  const std::tuple<std::size_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {4, 2, 0, 2}, {4, 2, 2, 0}, {4, 3, 3, 2}, {4, 2, 2, 3}, {3, 2, 2, 2}, {4, 1, 2, 2},
  };
  for (auto [pixels, stride, w, h] : cases) {
    auto r = yuv420(std::span(four).first(pixels * 4), stride, w, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(message_of(r.error()), "encode error: video: frame size");
  }
}

// An odd-width frame is read with its own row length and cropped: a frame
// whose last column is red and the rest black stays black everywhere, where
// an even stride would shift a red pixel into every following row.
TEST(VideoYuv, OddWidthIsCroppedNotSheared) {
  constexpr std::uint32_t w = 8193, h = 4;
  Bytes px = solid(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) px[(std::size_t{y} * w + w - 1) * 4] = 255;
  auto planes = yuv420(px, w, w - 1, h);
  ASSERT_TRUE(planes);
  EXPECT_EQ(planes->y, Bytes(std::size_t{w - 1} * h, 16));
  EXPECT_EQ(planes->v, Bytes(std::size_t{(w - 1) / 2} * (h / 2), 128));
}

TEST(VideoObu, WalksHeadersSizesAndExtensions) {
  // Temporal delimiter (size 0), sequence header with extension byte and
  // size 2, then a frame without a size field running to the end.
  const Bytes packet = {0x12, 0x00, 0x0E, 0x55, 0x02, 0xAB, 0xCD, 0x30, 0x01, 0x02};
  auto list = obus(packet);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Obu>{{2, 0, 2}, {1, 2, 7}, {6, 7, 10}}));

  auto data = to_sample_data(packet);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->bytes, (Bytes{0x0E, 0x55, 0x02, 0xAB, 0xCD, 0x30, 0x01, 0x02}));
  ASSERT_TRUE(data->sequence_header);
  EXPECT_EQ(*data->sequence_header, (Bytes{0x0E, 0x55, 0x02, 0xAB, 0xCD}));
  const Bytes config = av1_config(*data->sequence_header);
  EXPECT_EQ(Bytes(config.begin(), config.begin() + 4), (Bytes{0x81, 0x1F, 0x0C, 0x00}));
  EXPECT_EQ(Bytes(config.begin() + 4, config.end()), *data->sequence_header);

  // Padding is dropped too; a packet without a sequence header has none.
  auto padded = to_sample_data(Bytes{0x7A, 0x01, 0x00, 0x32, 0x01, 0x09});
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->bytes, (Bytes{0x32, 0x01, 0x09}));
  EXPECT_FALSE(padded->sequence_header);
}

TEST(VideoObu, RefusesDamagedPackets) {
  const std::pair<Bytes, const char*> cases[] = {
      {{0x80}, "OBU forbidden bit set"},
      {{0x12}, "truncated OBU size"},
      {{0x12, 0x80}, "truncated OBU size"},
      {{0x16}, "truncated OBU size"},
      {{0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "OBU size longer than 8 bytes"},
      {{0x12, 0x05, 0x00}, "OBU runs past the end of the packet"},
      {{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "OBU runs past the end of the packet"},
      {{0x14}, "truncated OBU header"},
  };
  for (const auto& [packet, text] : cases) {
    auto r = obus(packet);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(message_of(r.error()), std::string("encode error: video: ") + text);
  }
}

TEST(VideoMp4, LayoutOfHeadAndTables) {
  auto file = write_video(Container::Mp4, {sample(1, true), sample(1, false), sample(90, true, 7), sample(1, false)});
  ASSERT_TRUE(file);
  const Bytes& f = *file;
  EXPECT_EQ(be(f, 0, 4), 32u);
  EXPECT_EQ(std::string(f.begin() + 4, f.begin() + 32),
            std::string("ftypisom\0\0\x02\0isomiso6av01mp41", 28));
  // 64-bit mdat at 32 whose size covers its header and the 37 sample bytes.
  EXPECT_EQ(be(f, 32, 4), 1u);
  EXPECT_EQ(be(f, 40, 8), 16u + 37u);

  auto stts = find_box(f, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
  ASSERT_TRUE(stts);
  EXPECT_EQ(*stts, (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0xB4, 0,
                          0, 0, 0, 1, 0, 0, 2, 0}));
  auto stss = find_box(f, {"moov", "trak", "mdia", "minf", "stbl", "stss"});
  ASSERT_TRUE(stss);
  EXPECT_EQ(*stss, (Bytes{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3}));
  auto stco = find_box(f, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
  ASSERT_TRUE(stco);
  EXPECT_EQ(be(*stco, 8, 4), 48u);
  auto mdhd = find_box(f, {"moov", "trak", "mdia", "mdhd"});
  ASSERT_TRUE(mdhd);
  EXPECT_EQ(be(*mdhd, 12, 4), 30u * 512u);
  EXPECT_EQ(be(*mdhd, 16, 4), 93u * 512u);
  auto mvhd = find_box(f, {"moov", "mvhd"});
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(be(*mvhd, 16, 4), 3100u);
  auto stsd = find_box(f, {"moov", "trak", "mdia", "minf", "stbl", "stsd"});
  ASSERT_TRUE(stsd);
  // The av1C box sits after the 78-byte visual sample entry.
  auto av1c = find_box(*stsd, {"av1C"}, 8 + 8 + 78);
  ASSERT_TRUE(av1c);
  EXPECT_EQ(*av1c, av1_config_fixture());

  // All key frames: no stss.
  auto all_key = write_video(Container::Mp4, {sample(2, true), sample(2, true)});
  ASSERT_TRUE(all_key);
  EXPECT_FALSE(find_box(*all_key, {"moov", "trak", "mdia", "minf", "stbl", "stss"}));
  auto one_run = find_box(*all_key, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
  ASSERT_TRUE(one_run);
  EXPECT_EQ(be(*one_run, 4, 4), 1u);
}

TEST(VideoWriterErrors, RefusedArgumentsAndSamples) {
  struct Case {
    Container container;
    std::uint32_t w, h, fps;
    const char* text;
  };
  const Case creation[] = {
      {Container::Mp4, 65536, 10, 30, "too wide"},
      {Container::Mp4, 10, 65536, 30, "too tall"},
      {Container::Mp4, 0, 10, 30, "bad size or frame rate"},
      {Container::Mp4, 10, 10, 241, "bad size or frame rate"},
      {Container::Mp4, 10, 10, 0, "bad size or frame rate"},
      {Container::Webm, 65536, 10, 30, "bad size or frame rate"},
      {Container::Webm, 10, 0, 30, "bad size or frame rate"},
      {Container::Webm, 10, 10, 241, "bad size or frame rate"},
  };
  for (const Case& c : creation) {
    auto w = VideoWriter::create(std::make_unique<MemorySink>(), c.container, c.w, c.h, c.fps);
    ASSERT_FALSE(w) << c.text;
    EXPECT_EQ(message_of(w.error()), std::string("encode error: video: ") + c.text);
  }
  for (Container c : {Container::Mp4, Container::Webm}) {
    EXPECT_TRUE(VideoWriter::create(std::make_unique<MemorySink>(), c, 65535, 65535, 240));

    auto first_not_key = write_video(c, {sample(1, false)});
    ASSERT_FALSE(first_not_key);
    EXPECT_EQ(message_of(first_not_key.error()), "encode error: video: the first sample must be a key frame");
    auto zero = write_video(c, {sample(0, true)});
    ASSERT_FALSE(zero);
    EXPECT_EQ(message_of(zero.error()), "encode error: video: a sample lasts at least one frame");
    auto none = write_video(c, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(message_of(none.error()), "encode error: video: no frames");
    auto no_config = write_video(c, {sample(1, true)}, 30, false);
    ASSERT_FALSE(no_config);
    EXPECT_EQ(message_of(no_config.error()), "encode error: video: no AV1 configuration");
  }
  // The MP4 tables count frames in 512ths: 8388608 frames do not fit.
  auto long_mp4 = write_video(Container::Mp4, {sample(8388608, true)});
  ASSERT_FALSE(long_mp4);
  EXPECT_EQ(message_of(long_mp4.error()), "encode error: video: video too long");
  auto longest_webm = write_video(Container::Webm, {sample(10368000, true), sample(1, true)});
  ASSERT_FALSE(longest_webm);
  EXPECT_EQ(message_of(longest_webm.error()), "encode error: video: video too long");
}

// The EBML children of an element payload: (id, payload) pairs.
std::vector<std::pair<std::uint32_t, Bytes>> ebml_children(const Bytes& b) {
  std::vector<std::pair<std::uint32_t, Bytes>> out;
  std::size_t at = 0;
  auto vint = [&](bool keep_marker) {
    const std::uint8_t first = b.at(at);
    const int n = std::countl_zero(first) + 1;
    std::uint64_t v = keep_marker ? first : (first & (0xFFu >> n));
    for (int i = 1; i < n; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    at += static_cast<std::size_t>(n);
    return v;
  };
  while (at < b.size()) {
    const auto id = static_cast<std::uint32_t>(vint(true));
    const std::uint64_t size = vint(false);
    out.emplace_back(id, Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                               b.begin() + static_cast<std::ptrdiff_t>(at + size)));
    at += size;
  }
  return out;
}

std::vector<Bytes> children_with(const Bytes& b, std::uint32_t id) {
  std::vector<Bytes> out;
  for (auto& [i, p] : ebml_children(b))
    if (i == id) out.push_back(p);
  return out;
}

TEST(VideoWebm, OneSampleHasOneClusterCueAndBlockGroup) {
  auto file = write_video(Container::Webm, {sample(45, true)});
  ASSERT_TRUE(file);
  auto top = ebml_children(*file);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].first, 0x1A45DFA3u);
  ASSERT_EQ(top[1].first, 0x18538067u);
  const Bytes& segment = top[1].second;
  auto parts = ebml_children(segment);
  std::vector<std::uint32_t> ids;
  for (auto& [id, p] : parts) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x114D9B74, 0xEC, 0x1549A966, 0x1654AE6B, 0x1F43B675, 0x1C53BB6B}));
  // SeekHead and Void fill 96 bytes; Info sits right after them.
  auto seeks = children_with(parts[0].second, 0x4DBB);
  ASSERT_EQ(seeks.size(), 3u);
  EXPECT_EQ(be(children_with(seeks[0], 0x53AC).at(0), 0, 8), 96u);

  auto clusters = children_with(segment, 0x1F43B675);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(children_with(clusters[0], 0xE7).at(0), (Bytes{0x00}));
  auto groups = children_with(clusters[0], 0xA0);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(children_with(groups[0], 0x9B).at(0), (Bytes{0x05, 0xDC}));  // 1500 ms
  EXPECT_TRUE(children_with(groups[0], 0xFB).empty());
  auto cues = children_with(segment, 0x1C53BB6B);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(children_with(cues[0], 0xBB).size(), 1u);

  // The Info duration is patched to the video's length.
  auto info = children_with(segment, 0x1549A966).at(0);
  const Bytes duration = children_with(info, 0x4489).at(0);
  double ms;
  const std::uint64_t bits = be(duration, 0, 8);
  std::memcpy(&ms, &bits, 8);
  EXPECT_EQ(ms, 1500.0);
}

TEST(VideoWebm, LongNonKeyGapStartsANewClusterWithoutKeyFlag) {
  // 1 fps: the second sample starts at 31 s, more than 30 s after the cluster.
  auto file = write_video(Container::Webm, {sample(31, true), sample(1, false), sample(1, false)}, 1);
  ASSERT_TRUE(file);
  const Bytes segment = ebml_children(*file).at(1).second;
  auto clusters = children_with(segment, 0x1F43B675);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(children_with(clusters[1], 0xE7).at(0), (Bytes{0x79, 0x18}));  // 31000 ms
  auto blocks = children_with(clusters[1], 0xA3);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][3], 0x00);
  auto group = children_with(clusters[1], 0xA0).at(0);
  // The last block points one second back.
  EXPECT_EQ(children_with(group, 0xFB).at(0), (Bytes{0xFC, 0x18}));
  EXPECT_EQ(children_with(children_with(segment, 0x1C53BB6B).at(0), 0xBB).size(), 2u);
}

// The file sink behaves like the memory sink through buffered, unbuffered
// (larger than the buffer) and overwriting writes.
TEST(VideoSink, FileMatchesMemory) {
  osprane::testing::TempDir dir;
  const auto path = dir.path() / "sink.bin";
  auto file = FileSink::create(path.string(), 16);
  ASSERT_TRUE(file);
  MemorySink memory;
  for (Sink* sink : {static_cast<Sink*>(file->get()), static_cast<Sink*>(&memory)}) {
    ASSERT_TRUE(sink->write(Bytes{1, 2, 3}));
    ASSERT_TRUE(sink->write(Bytes(40, 7)));
    ASSERT_TRUE(sink->write(Bytes{4, 5}));
    EXPECT_EQ(*sink->position(), 45u);
    ASSERT_TRUE(sink->seek(1));
    ASSERT_TRUE(sink->write(Bytes{9, 9}));
    EXPECT_EQ(*sink->position(), 3u);
    ASSERT_TRUE(sink->seek(45));
    ASSERT_TRUE(sink->write(Bytes{6}));
    ASSERT_TRUE(sink->flush());
  }
  file->reset();
  EXPECT_EQ(osprane::testing::read_file(path), memory.bytes());
  EXPECT_FALSE(memory.seek(47));
  auto missing = FileSink::create((dir.path() / "no" / "such").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// ---- end to end through rav1e, checked with ffprobe, ffmpeg and mkvinfo ----

TEST(Av1Encoder, RefusesUnsupportedSizes) {
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {17, 15, 30}, {15, 16, 30}, {8194, 16, 30}, {16, 8194, 30}, {16, 16, 0}, {16, 16, 241},
  };
  for (auto [w, h, fps] : cases) {
    auto e = Av1Encoder::create(w, h, fps, 75, 10);
    ASSERT_FALSE(e);
    EXPECT_EQ(message_of(e.error()), "encode error: video: unsupported video size or frame rate");
  }
  auto wide = Av1Encoder::create(8193, 17, 240, 75, 10);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width(), 8192u);
  EXPECT_EQ(wide->height(), 16u);
}

TEST(Av1Encoder, OneFrameGivesOneKeySampleWithItsDuration) {
  auto enc = Av1Encoder::create(64, 48, 30, 75, 10);
  ASSERT_TRUE(enc);
  EXPECT_FALSE(enc->config_record());
  auto short_frame = enc->push(Bytes(64 * 47 * 4, 0), 1, true);
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(message_of(short_frame.error()), "encode error: video: frame size");
  std::vector<Sample> samples;
  auto pushed = enc->push(solid(64, 48, 200, 100, 50), 90, true);
  ASSERT_TRUE(pushed) << pushed.error();
  samples.insert(samples.end(), pushed->begin(), pushed->end());
  auto rest = enc->finish();
  ASSERT_TRUE(rest) << rest.error();
  samples.insert(samples.end(), rest->begin(), rest->end());
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_TRUE(samples[0].keyframe);
  EXPECT_EQ(samples[0].duration, 90u);
  auto config = enc->config_record();
  ASSERT_TRUE(config);
  auto list = obus(samples[0].data);
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->empty());
  EXPECT_EQ(list->front().type, 1);  // the sequence header leads the key frame
  for (const Obu& o : *list) EXPECT_NE(o.type, 2);
  EXPECT_EQ(Bytes(config->begin() + 4, config->end()),
            Bytes(samples[0].data.begin() + static_cast<std::ptrdiff_t>(list->front().start),
                  samples[0].data.begin() + static_cast<std::ptrdiff_t>(list->front().end)));
}

// A slideshow of a moving gradient: transitions frame by frame, then a held
// still of 30 frames with a key-frame request, written to `path`.
Bytes encode_slideshow(Container container, const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
  auto enc = Av1Encoder::create(w, h, 30, 60, 10);
  EXPECT_TRUE(enc);
  auto sink = FileSink::create(path.string());
  EXPECT_TRUE(sink);
  auto writer = VideoWriter::create(std::move(*sink), container, enc->width(), enc->height(), 30);
  EXPECT_TRUE(writer);
  auto hand_over = [&](const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
      if (auto c = enc->config_record()) writer->set_config(*c);
      auto r = writer->add(s);
      EXPECT_TRUE(r) << r.error();
    }
  };
  for (int f = 0; f < 6; ++f) {
    Bytes px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
        p[0] = static_cast<std::uint8_t>(x * 4 + static_cast<std::uint32_t>(f) * 10);
        p[1] = static_cast<std::uint8_t>(y * 4);
        p[2] = static_cast<std::uint8_t>(f * 40);
        p[3] = 255;
      }
    const bool still = f == 0 || f == 5;
    auto out = enc->push(px, still ? 30 : 1, still);
    EXPECT_TRUE(out) << out.error();
    hand_over(*out);
  }
  auto rest = enc->finish();
  EXPECT_TRUE(rest) << rest.error();
  hand_over(*rest);
  auto done = std::move(*writer).finish();
  EXPECT_TRUE(done) << done.error();
  done->reset();
  return osprane::testing::read_file(path);
}

TEST(VideoFiles, PlayInFfmpegAndAreReproducible) {
  OSPRANE_REQUIRE_TOOL("ffprobe");
  OSPRANE_REQUIRE_TOOL("ffmpeg");
  osprane::testing::TempDir dir;
  for (auto [container, name] : {std::pair{Container::Mp4, "a.mp4"}, std::pair{Container::Webm, "a.webm"}}) {
    const auto path = dir.path() / name;
    const Bytes first = encode_slideshow(container, path, 64, 48);
    const Bytes second = encode_slideshow(container, dir.path() / (std::string("b") + name), 64, 48);
    EXPECT_EQ(first, second) << name;

    int status = 0;
    const std::string probe = osprane::testing::run_command(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,width,height,nb_read_frames:format=duration -of default=nw=1 '" +
            path.string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << probe;
    EXPECT_NE(probe.find("codec_name=av1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=64"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=6"), std::string::npos) << probe;
    // 30 + 4 + 30 frames at 30 fps.
    EXPECT_NE(probe.find("duration=2.133"), std::string::npos) << probe;

    const std::string decode =
        osprane::testing::run_command("ffmpeg -v error -i '" + path.string() + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decode, "") << name;
  }
}

TEST(VideoFiles, MkvinfoAcceptsTheWebm) {
  OSPRANE_REQUIRE_TOOL("mkvinfo");
  osprane::testing::TempDir dir;
  const auto path = dir.path() / "a.webm";
  encode_slideshow(Container::Webm, path, 64, 48);
  int status = 0;
  const std::string info = osprane::testing::run_command("mkvinfo '" + path.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("V_AV1"), std::string::npos) << info;
  EXPECT_EQ(info.find("rror"), std::string::npos) << info;
}

// An 8193-wide video encodes at 8192 and plays back with straight columns.
TEST(VideoFiles, OddWidthEncodesTheEvenSize) {
  OSPRANE_REQUIRE_TOOL("ffprobe");
  osprane::testing::TempDir dir;
  const auto path = dir.path() / "wide.mp4";
  auto enc = Av1Encoder::create(8193, 16, 30, 50, 10);
  ASSERT_TRUE(enc);
  auto sink = FileSink::create(path.string());
  ASSERT_TRUE(sink);
  auto writer = VideoWriter::create(std::move(*sink), Container::Mp4, enc->width(), enc->height(), 30);
  ASSERT_TRUE(writer);
  std::vector<Sample> samples;
  auto a = enc->push(solid(8193, 16, 30, 90, 200), 3, true);
  ASSERT_TRUE(a) << a.error();
  auto b = enc->finish();
  ASSERT_TRUE(b) << b.error();
  samples = *a;
  samples.insert(samples.end(), b->begin(), b->end());
  writer->set_config(*enc->config_record());
  for (const Sample& s : samples) ASSERT_TRUE(writer->add(s));
  ASSERT_TRUE(std::move(*writer).finish());
  const std::string probe = osprane::testing::run_command(
      "ffprobe -v error -show_entries stream=width,height -of default=nw=1 '" + path.string() + "' 2>&1");
  EXPECT_NE(probe.find("width=8192"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=16"), std::string::npos) << probe;
}

}  // namespace
}  // namespace osprane::codecs::video
