// AV1 video: the encoder that turns RGBA frames into container samples, and
// the MP4 and WebM writers that turn those samples into a playable file.
//
// Every failure is the codec Encode error with a text beginning "video: ".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/error.h"

namespace osprane::codecs::video {

// The container of a video file.
enum class Container : std::uint8_t { Mp4, Webm };

// "mp4" or "webm", ignoring surrounding white space and ASCII case; nothing
// for any other text.
std::optional<Container> parse_container(std::string_view text);

// One encoded temporal unit: AV1 OBUs without temporal delimiters or padding.
struct Sample {
  std::vector<std::uint8_t> data;
  std::uint64_t duration = 1;  // in frame periods, at least 1
  bool keyframe = false;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// A seekable byte sink. Positions are byte offsets from the start; a write
// at a position inside what was written overwrites, at the end appends.
// Failures carry the sink's own text (for files, the system's).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, std::string> flush() = 0;
  virtual std::expected<std::uint64_t, std::string> position() = 0;
  virtual std::expected<void, std::string> seek(std::uint64_t pos) = 0;
};

// A sink in memory.
class MemorySink final : public Sink {
 public:
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, std::string> flush() override { return {}; }
  std::expected<std::uint64_t, std::string> position() override { return pos_; }
  std::expected<void, std::string> seek(std::uint64_t pos) override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// A file created (or truncated) for writing, with a write buffer.
class FileSink final : public Sink {
 public:
  static std::expected<std::unique_ptr<FileSink>, std::string> create(const std::string& path,
                                                                      std::size_t buffer_size = 8192);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, std::string> flush() override;
  std::expected<std::uint64_t, std::string> position() override;
  std::expected<void, std::string> seek(std::uint64_t pos) override;

 private:
  FileSink(int fd, std::size_t buffer_size) : fd_(fd), capacity_(buffer_size) { buffer_.reserve(buffer_size); }
  int fd_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
};

// Writes one AV1 video track into an MP4 (`av01`) or WebM file. Sample data
// goes to the sink as it arrives (WebM: one cluster at a time, and the last
// sample is held back until `finish`); `finish` patches sizes and positions.
class VideoWriter {
 public:
  // Validates the arguments and writes the file head. Frame rate 1 to 240.
  static Result<VideoWriter> create(std::unique_ptr<Sink> sink, Container container, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t fps);
  VideoWriter(VideoWriter&&) noexcept;
  VideoWriter& operator=(VideoWriter&&) noexcept;
  ~VideoWriter();

  // The AV1 codec configuration record; replaces any earlier one. MP4 keeps
  // the last one given before `finish`, WebM the one present at the first
  // `add`.
  void set_config(std::vector<std::uint8_t> record);
  Result<void> add(const Sample& sample);
  // Writes the tail and returns the flushed sink, positioned at the end.
  Result<std::unique_ptr<Sink>> finish() &&;

  class Impl;

 private:
  explicit VideoWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- AV1 encoding -----------------------------------------------------------

// The AV1 base quantizer for a quality of 1 to 100 (0 counts as 1): 1 gives
// 252, 50 gives 159, 75 gives 128, 90 gives 66, 100 gives 0.
std::uint8_t av1_quantizer(std::uint8_t quality);
// The AV1 speed preset 1 to 10 (0 counts as 1).
std::uint8_t av1_speed(std::uint8_t speed);

// 8-bit BT.709 limited-range planes, chroma halved both ways.
struct Yuv420 {
  std::vector<std::uint8_t> y, u, v;
};

// Converts the top-left width × height pixels of an RGBA image whose rows
// are `stride` pixels long (4 bytes per pixel; alpha ignored). Width and
// height must be even and nonzero, stride at least width, and the image
// must hold stride × height pixels, else "video: frame size".
Result<Yuv420> yuv420(std::span<const std::uint8_t> rgba, std::uint32_t stride, std::uint32_t width,
                      std::uint32_t height);

// One OBU of a packet: its type and its byte range, header included.
struct Obu {
  std::uint8_t type;
  std::size_t start;
  std::size_t end;
  friend bool operator==(const Obu&, const Obu&) = default;
};
Result<std::vector<Obu>> obus(std::span<const std::uint8_t> packet);

// A packet stripped to what belongs in a container sample, and a copy of its
// first sequence header OBU.
struct SampleData {
  std::vector<std::uint8_t> bytes;
  std::optional<std::vector<std::uint8_t>> sequence_header;
};
Result<SampleData> to_sample_data(std::span<const std::uint8_t> packet);

// The AV1 codec configuration record of an 8-bit 4:2:0 main-profile stream
// carrying `sequence_header`.
std::vector<std::uint8_t> av1_config(std::span<const std::uint8_t> sequence_header);

// Encodes 8-bit RGBA frames as AV1 4:2:0 with BT.709 limited-range colour.
// Used by one thread at a time.
class Av1Encoder {
 public:
  // Odd sizes are encoded at the even size below (the frames keep their own
  // row length); rounded sizes at most 8192, requested ones at least 16,
  // frame rate 1 to 240.
  static Result<Av1Encoder> create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                   std::uint8_t quality, std::uint8_t speed);
  Av1Encoder(Av1Encoder&&) noexcept;
  Av1Encoder& operator=(Av1Encoder&&) noexcept;
  ~Av1Encoder();

  // Sends one frame of the requested size (4 bytes per pixel, rows of the
  // requested width), shown for `duration` frame periods (0 counts as 1),
  // and returns the samples that became ready.
  Result<std::vector<Sample>> push(std::span<const std::uint8_t> rgba, std::uint64_t duration, bool keyframe);
  // Ends the input and returns every remaining sample.
  Result<std::vector<Sample>> finish();
  // The configuration record once a sequence header has been seen.
  std::optional<std::vector<std::uint8_t>> config_record() const;

  std::uint32_t width() const;   // the encoding (even) width
  std::uint32_t height() const;  // the encoding (even) height

  struct State;

 private:
  explicit Av1Encoder(std::unique_ptr<State> state);
  Result<std::vector<Sample>> drain();
  std::unique_ptr<State> state_;
};

}  // namespace osprane::codecs::video
