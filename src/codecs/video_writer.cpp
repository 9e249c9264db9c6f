// The MP4 and WebM writers of one AV1 video track, and the byte sinks they
// write to.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include "base/format.h"
#include <limits>

#include "base/contract.h"
#include "base/numbers.h"
#include "base/text.h"
#include "codecs/internal/video_boxes.h"
#include "codecs/video.h"

namespace osprane::codecs::video {
namespace {

// Limits of the two containers as this writer fills them.
constexpr std::uint32_t kMaxDimension = 65535;
// Twelve hours at 240 frames per second.
constexpr std::uint64_t kMaxTotalFrames = 10'368'000;
// Frame counts times 512 media ticks must fit 32 bits.
constexpr std::uint64_t kMaxMp4Frames = 8'388'607;
constexpr std::uint64_t kMp4TicksPerFrame = 512;
// A WebM cluster spans at most this many milliseconds.
constexpr std::uint64_t kMaxClusterSpanMs = 30'000;
// Room reserved at the start of the Segment for the SeekHead and a Void.
constexpr std::size_t kSeekHeadRoom = 94;

Error io(const std::string& text) { return Error::encode("video: " + text); }

// Writes every byte at the file position, retrying after interruptions.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---- sinks ------------------------------------------------------------------

std::expected<void, std::string> MemorySink::write(std::span<const std::uint8_t> bytes) {
  const std::size_t pos = static_cast<std::size_t>(pos_);
  if (pos + bytes.size() > bytes_.size()) bytes_.resize(pos + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos));
  pos_ += bytes.size();
  return {};
}

std::expected<void, std::string> MemorySink::seek(std::uint64_t pos) {
  if (pos > bytes_.size()) return std::unexpected(std::string("seek past the end"));
  pos_ = pos;
  return {};
}

std::expected<std::unique_ptr<FileSink>, std::string> FileSink::create(const std::string& path,
                                                                       std::size_t buffer_size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return std::unique_ptr<FileSink>(new FileSink(fd, std::max<std::size_t>(buffer_size, 1)));
}

FileSink::~FileSink() {
  (void)flush();
  ::close(fd_);
}

std::expected<void, std::string> FileSink::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= capacity_) return write_all(fd_, bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::string> FileSink::flush() {
  if (auto r = write_all(fd_, buffer_); !r) return r;
  buffer_.clear();
  return {};
}

std::expected<std::uint64_t, std::string> FileSink::position() {
  if (auto r = flush(); !r) return std::unexpected(r.error());
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::unexpected(std::string(std::strerror(errno)));
  return static_cast<std::uint64_t>(at);
}

std::expected<void, std::string> FileSink::seek(std::uint64_t pos) {
  if (auto r = flush(); !r) return r;
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0)
    return std::unexpected(std::string(std::strerror(errno ? errno : EINVAL)));
  return {};
}

// ---- element and box builders ----------------------------------------------

ByteVec ebml_id(std::uint32_t id) {
  const int n = id >= 0x1000000 ? 4 : (id & 0xFF0000) ? 3 : (id & 0xFF00) ? 2 : 1;
  ByteVec out;
  put_be(out, id, n);
  return out;
}

ByteVec ebml_size(std::uint64_t length) {
  int n = 1;
  while (n < 8 && length > (std::uint64_t{1} << (7 * n)) - 2) ++n;
  ByteVec out;
  put_be(out, length, n);
  out[0] |= static_cast<std::uint8_t>(0x80u >> (n - 1));
  return out;
}

ByteVec el(std::uint32_t id, std::span<const std::uint8_t> payload) {
  ByteVec out = ebml_id(id);
  put_bytes(out, ebml_size(payload.size()));
  put_bytes(out, payload);
  return out;
}

ByteVec el_uint(std::uint32_t id, std::uint64_t value) {
  const int n = value == 0 ? 1 : (std::bit_width(value) + 7) / 8;
  ByteVec payload;
  put_be(payload, value, n);
  return el(id, payload);
}

void el_int_into(ByteVec& out, std::uint32_t id, std::int64_t value) {
  int n = 1;
  while (n < 8) {
    const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
    const std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
    if (value >= lo && value <= hi) break;
    ++n;
  }
  ByteVec payload;
  put_be(payload, static_cast<std::uint64_t>(value), n);
  put_bytes(out, el(id, payload));
}

ByteVec el_float(std::uint32_t id, double value) {
  ByteVec payload;
  put_u64(payload, std::bit_cast<std::uint64_t>(value));
  return el(id, payload);
}

Result<ByteVec> mp4_box(std::string_view type, std::span<const std::uint8_t> payload) {
  if (payload.size() >= (std::uint64_t{1} << 32) - 8) return std::unexpected(video_failure("box too large"));
  ByteVec out;
  out.reserve(payload.size() + 8);
  put_u32(out, payload.size() + 8);
  put_text(out, type);
  put_bytes(out, payload);
  return out;
}

Result<ByteVec> full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
                         std::span<const std::uint8_t> payload) {
  ByteVec body;
  body.reserve(payload.size() + 4);
  put_u8(body, version);
  put_be(body, flags, 3);
  put_bytes(body, payload);
  return mp4_box(type, body);
}

void put_matrix(ByteVec& out) {
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put_u32(out, v);
}

std::optional<Container> parse_container(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  std::string name(base::trim_white_space(text));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "mp4") return Container::Mp4;
  if (name == "webm") return Container::Webm;
  return std::nullopt;
}

// ---- the writers --------------------------------------------------------------

class VideoWriter::Impl {
 public:
  Impl(std::unique_ptr<Sink> sink, std::uint32_t fps) : sink_(std::move(sink)), fps_(fps) {}
  virtual ~Impl() = default;
  virtual Result<void> add(const Sample& sample) = 0;
  virtual Result<void> finish() = 0;

  void set_config(std::vector<std::uint8_t> record) { config_ = std::move(record); }
  std::unique_ptr<Sink> release() { return std::move(sink_); }

 protected:
  Result<void> write(std::span<const std::uint8_t> bytes) {
    if (auto r = sink_->write(bytes); !r) return std::unexpected(io(r.error()));
    return {};
  }
  // Flushes, then reads the position from the sink.
  Result<std::uint64_t> position() {
    if (auto r = sink_->flush(); !r) return std::unexpected(io(r.error()));
    auto at = sink_->position();
    if (!at) return std::unexpected(io(at.error()));
    return *at;
  }
  Result<void> seek(std::uint64_t pos) {
    if (auto r = sink_->seek(pos); !r) return std::unexpected(io(r.error()));
    return {};
  }
  Result<void> flush() {
    if (auto r = sink_->flush(); !r) return std::unexpected(io(r.error()));
    return {};
  }

  std::unique_ptr<Sink> sink_;
  std::uint32_t fps_;
  std::optional<std::vector<std::uint8_t>> config_;
};

namespace {

#define OSPRANE_TRY(expr)                                   \
  do {                                                      \
    if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
  } while (0)

// Appends a box built by `make` (a Result<ByteVec>) to `out`.
#define OSPRANE_PUT_BOX(out, make)                          \
  do {                                                      \
    auto box_ = (make);                                     \
    if (!box_) return std::unexpected(box_.error());        \
    put_bytes(out, *box_);                                  \
  } while (0)

class Mp4Writer final : public VideoWriter::Impl {
 public:
  Mp4Writer(std::unique_ptr<Sink> sink, std::uint32_t fps, std::uint16_t width, std::uint16_t height)
      : Impl(std::move(sink), fps), width_(width), height_(height) {}

  Result<void> head() {
    ByteVec ftyp;
    put_text(ftyp, "isom");
    put_u32(ftyp, 0x200);
    for (std::string_view brand : {"isom", "iso6", "av01", "mp41"}) put_text(ftyp, brand);
    auto box = mp4_box("ftyp", ftyp);
    OSPRANE_TRY(box);
    OSPRANE_TRY(write(*box));
    auto start = position();
    OSPRANE_TRY(start);
    mdat_start_ = *start;
    ByteVec mdat;
    put_u32(mdat, 1);
    put_text(mdat, "mdat");
    put_u64(mdat, 0);
    OSPRANE_TRY(write(mdat));
    return {};
  }

  Result<void> add(const Sample& sample) override {
    if (sample.data.size() >= (std::uint64_t{1} << 32)) return std::unexpected(video_failure("sample too large"));
    if (sample.duration == 0) return std::unexpected(video_failure("a sample lasts at least one frame"));
    if (sizes_.empty() && !sample.keyframe) return std::unexpected(video_failure("the first sample must be a key frame"));
    if (sample.keyframe && sizes_.size() + 1 > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(video_failure("too many samples"));
    OSPRANE_TRY(write(sample.data));
    sizes_.push_back(static_cast<std::uint32_t>(sample.data.size()));
    durations_.push_back(sample.duration);
    if (sample.keyframe) sync_.push_back(static_cast<std::uint32_t>(sizes_.size()));
    return {};
  }

  Result<void> finish() override {
    if (sizes_.empty()) return std::unexpected(video_failure("no frames"));
    if (!config_) return std::unexpected(video_failure("no AV1 configuration"));
    std::uint64_t total = 0;
    for (std::uint64_t d : durations_) total = base::saturating_add(total, d);
    if (total > kMaxTotalFrames) return std::unexpected(video_failure("video too long"));
    auto end = position();
    OSPRANE_TRY(end);
    OSPRANE_TRY(seek(mdat_start_ + 8));
    ByteVec size;
    put_u64(size, *end - mdat_start_);
    OSPRANE_TRY(write(size));
    OSPRANE_TRY(seek(*end));
    auto movie = moov(total);
    OSPRANE_TRY(movie);
    OSPRANE_TRY(write(*movie));
    return flush();
  }

 private:
  Result<ByteVec> moov(std::uint64_t total_frames) const {
    if (sizes_.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(video_failure("too many samples"));
    if (fps_ > kMaxMp4Frames) return std::unexpected(video_failure("bad frame rate"));
    const std::uint64_t ms = total_frames * 1000 / fps_;
    if (total_frames > kMaxMp4Frames || ms >= (std::uint64_t{1} << 32)) return std::unexpected(video_failure("video too long"));

    ByteVec mvhd;
    put_u32(mvhd, 0);
    put_u32(mvhd, 0);
    put_u32(mvhd, 1000);
    put_u32(mvhd, ms);
    put_u32(mvhd, 0x00010000);
    put_u16(mvhd, 0x0100);
    put_zeros(mvhd, 10);
    put_matrix(mvhd);
    put_zeros(mvhd, 24);
    put_u32(mvhd, 2);

    ByteVec tkhd;
    put_u32(tkhd, 0);
    put_u32(tkhd, 0);
    put_u32(tkhd, 1);
    put_u32(tkhd, 0);
    put_u32(tkhd, ms);
    put_zeros(tkhd, 8);
    put_u16(tkhd, 0);
    put_u16(tkhd, 0);
    put_u16(tkhd, 0);
    put_u16(tkhd, 0);
    put_matrix(tkhd);
    put_u32(tkhd, std::uint64_t{width_} << 16);
    put_u32(tkhd, std::uint64_t{height_} << 16);

    ByteVec mdhd;
    put_u32(mdhd, 0);
    put_u32(mdhd, 0);
    put_u32(mdhd, std::uint64_t{fps_} * kMp4TicksPerFrame);
    put_u32(mdhd, total_frames * kMp4TicksPerFrame);
    put_u16(mdhd, 0x55C4);
    put_u16(mdhd, 0);

    ByteVec hdlr;
    put_u32(hdlr, 0);
    put_text(hdlr, "vide");
    put_zeros(hdlr, 12);
    put_text(hdlr, "Pellora video");
    put_u8(hdlr, 0);

    ByteVec vmhd;
    put_zeros(vmhd, 8);

    ByteVec dref;
    put_u32(dref, 1);
    OSPRANE_PUT_BOX(dref, full_box("url ", 0, 1, {}));
    ByteVec dinf;
    OSPRANE_PUT_BOX(dinf, full_box("dref", 0, 0, dref));

    ByteVec entry;
    put_zeros(entry, 6);
    put_u16(entry, 1);
    put_zeros(entry, 16);
    put_u16(entry, width_);
    put_u16(entry, height_);
    put_u32(entry, 0x00480000);
    put_u32(entry, 0x00480000);
    put_u32(entry, 0);
    put_u16(entry, 1);
    ByteVec compressor(32, 0);
    constexpr std::string_view kCompressor = "AOM Coding";
    compressor[0] = static_cast<std::uint8_t>(kCompressor.size());
    std::copy(kCompressor.begin(), kCompressor.end(), compressor.begin() + 1);
    put_bytes(entry, compressor);
    put_u16(entry, 0x0018);
    put_u16(entry, 0xFFFF);
    OSPRANE_PUT_BOX(entry, mp4_box("av1C", *config_));
    ByteVec colr;
    put_text(colr, "nclx");
    put_u16(colr, 1);
    put_u16(colr, 1);
    put_u16(colr, 1);
    put_u8(colr, 0);
    OSPRANE_PUT_BOX(entry, mp4_box("colr", colr));
    ByteVec pasp;
    put_u32(pasp, 1);
    put_u32(pasp, 1);
    OSPRANE_PUT_BOX(entry, mp4_box("pasp", pasp));
    ByteVec stsd;
    put_u32(stsd, 1);
    OSPRANE_PUT_BOX(stsd, mp4_box("av01", entry));

    // Runs of equal durations.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // (count, duration)
    for (std::uint64_t d : durations_) {
      if (d > kMaxMp4Frames) return std::unexpected(video_failure("video too long"));
      if (!runs.empty() && runs.back().second == d)
        ++runs.back().first;
      else
        runs.emplace_back(1, d);
    }
    if (runs.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(video_failure("too many samples"));
    ByteVec stts;
    put_u32(stts, runs.size());
    for (auto [count, d] : runs) {
      put_u32(stts, count);
      put_u32(stts, d * kMp4TicksPerFrame);
    }

    ByteVec stbl;
    OSPRANE_PUT_BOX(stbl, full_box("stsd", 0, 0, stsd));
    OSPRANE_PUT_BOX(stbl, full_box("stts", 0, 0, stts));
    if (sync_.size() < sizes_.size()) {
      ByteVec stss;
      put_u32(stss, sync_.size());
      for (std::uint32_t n : sync_) put_u32(stss, n);
      OSPRANE_PUT_BOX(stbl, full_box("stss", 0, 0, stss));
    }
    ByteVec stsc;
    put_u32(stsc, 1);
    put_u32(stsc, 1);
    put_u32(stsc, sizes_.size());
    put_u32(stsc, 1);
    OSPRANE_PUT_BOX(stbl, full_box("stsc", 0, 0, stsc));
    ByteVec stsz;
    put_u32(stsz, 0);
    put_u32(stsz, sizes_.size());
    for (std::uint32_t s : sizes_) put_u32(stsz, s);
    OSPRANE_PUT_BOX(stbl, full_box("stsz", 0, 0, stsz));
    const std::uint64_t chunk_offset = mdat_start_ + 16;
    ByteVec stco;
    put_u32(stco, 1);
    if (chunk_offset < (std::uint64_t{1} << 32)) {
      put_u32(stco, chunk_offset);
      OSPRANE_PUT_BOX(stbl, full_box("stco", 0, 0, stco));
    } else {
      put_u64(stco, chunk_offset);
      OSPRANE_PUT_BOX(stbl, full_box("co64", 0, 0, stco));
    }

    ByteVec minf;
    OSPRANE_PUT_BOX(minf, full_box("vmhd", 0, 1, vmhd));
    OSPRANE_PUT_BOX(minf, mp4_box("dinf", dinf));
    OSPRANE_PUT_BOX(minf, mp4_box("stbl", stbl));
    ByteVec mdia;
    OSPRANE_PUT_BOX(mdia, full_box("mdhd", 0, 0, mdhd));
    OSPRANE_PUT_BOX(mdia, full_box("hdlr", 0, 0, hdlr));
    OSPRANE_PUT_BOX(mdia, mp4_box("minf", minf));
    ByteVec trak;
    OSPRANE_PUT_BOX(trak, full_box("tkhd", 0, 3, tkhd));
    OSPRANE_PUT_BOX(trak, mp4_box("mdia", mdia));
    ByteVec moov;
    OSPRANE_PUT_BOX(moov, full_box("mvhd", 0, 0, mvhd));
    OSPRANE_PUT_BOX(moov, mp4_box("trak", trak));
    return mp4_box("moov", moov);
  }

  std::uint16_t width_;
  std::uint16_t height_;
  std::uint64_t mdat_start_ = 0;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint64_t> durations_;
  std::vector<std::uint32_t> sync_;
};

// EBML element IDs of the WebM subset written here.
enum : std::uint32_t {
  kEbml = 0x1A45DFA3,
  kSegment = 0x18538067,
  kSeekHead = 0x114D9B74,
  kSeek = 0x4DBB,
  kSeekId = 0x53AB,
  kSeekPosition = 0x53AC,
  kVoid = 0xEC,
  kInfo = 0x1549A966,
  kTracks = 0x1654AE6B,
  kCluster = 0x1F43B675,
  kCues = 0x1C53BB6B,
};

class WebmWriter final : public VideoWriter::Impl {
 public:
  WebmWriter(std::unique_ptr<Sink> sink, std::uint32_t fps, std::uint32_t width, std::uint32_t height)
      : Impl(std::move(sink), fps), width_(width), height_(height) {}

  Result<void> head() {
    ByteVec header;
    put_bytes(header, el_uint(0x4286, 1));
    put_bytes(header, el_uint(0x42F7, 1));
    put_bytes(header, el_uint(0x42F2, 4));
    put_bytes(header, el_uint(0x42F3, 8));
    put_bytes(header, el(0x4282, as_bytes("webm")));
    put_bytes(header, el_uint(0x4287, 4));
    put_bytes(header, el_uint(0x4285, 2));
    OSPRANE_TRY(write(el(kEbml, header)));
    OSPRANE_TRY(write(ebml_id(kSegment)));
    auto size_pos = position();
    OSPRANE_TRY(size_pos);
    segment_size_pos_ = *size_pos;
    ByteVec placeholder;
    put_u64(placeholder, std::uint64_t{1} << 56);
    OSPRANE_TRY(write(placeholder));
    segment_start_ = segment_size_pos_ + 8;
    OSPRANE_TRY(write(el(kVoid, ByteVec(kSeekHeadRoom, 0))));

    ByteVec info;
    put_bytes(info, el_uint(0x2AD7B1, 1'000'000));
    const std::size_t duration_at = info.size() + 3;  // after the Duration's ID and size
    put_bytes(info, el_float(0x4489, 0.0));
    put_bytes(info, el(0x4D80, as_bytes("Pellora")));
    put_bytes(info, el(0x5741, as_bytes("Pellora")));
    const ByteVec info_el = el(kInfo, info);
    auto info_start = position();
    OSPRANE_TRY(info_start);
    info_pos_ = *info_start - segment_start_;
    duration_pos_ = *info_start + (info_el.size() - info.size()) + duration_at;
    return write(info_el);
  }

  Result<void> add(const Sample& sample) override {
    if (sample.duration == 0) return std::unexpected(video_failure("a sample lasts at least one frame"));
    if (!tracks_pos_) {
      if (!sample.keyframe) return std::unexpected(video_failure("the first sample must be a key frame"));
      if (!config_) return std::unexpected(video_failure("no AV1 configuration"));
      ByteVec video;
      put_bytes(video, el_uint(0xB0, width_));
      put_bytes(video, el_uint(0xBA, height_));
      ByteVec entry;
      put_bytes(entry, el_uint(0xD7, 1));
      put_bytes(entry, el_uint(0x73C5, 1));
      put_bytes(entry, el_uint(0x83, 1));
      put_bytes(entry, el_uint(0x9C, 0));
      put_bytes(entry, el(0x86, as_bytes("V_AV1")));
      put_bytes(entry, el(0x63A2, *config_));
      put_bytes(entry, el_uint(0x23E383, 1'000'000'000 / fps_));
      put_bytes(entry, el(0xE0, video));
      auto at = position();
      OSPRANE_TRY(at);
      tracks_pos_ = *at - segment_start_;
      OSPRANE_TRY(write(el(kTracks, el(0xAE, entry))));
    }
    if (pending_) OSPRANE_TRY(write_pending(false));
    const std::uint64_t start = frames_;
    frames_ = base::saturating_add(frames_, sample.duration);
    if (frames_ > kMaxTotalFrames) return std::unexpected(video_failure("video too long"));
    pending_ = Sample(sample);
    pending_start_ = start;
    return {};
  }

  Result<void> finish() override {
    if (!pending_) return std::unexpected(video_failure("no frames"));
    OSPRANE_TRY(write_pending(true));
    OSPRANE_TRY(flush_cluster());
    auto cues_at = position();
    OSPRANE_TRY(cues_at);
    const std::uint64_t cues_pos = *cues_at - segment_start_;
    ByteVec cues;
    for (auto [time, offset] : cues_) {
      ByteVec positions;
      put_bytes(positions, el_uint(0xF7, 1));
      put_bytes(positions, el_uint(0xF1, offset));
      ByteVec point;
      put_bytes(point, el_uint(0xB3, time));
      put_bytes(point, el(0xB7, positions));
      put_bytes(cues, el(0xBB, point));
    }
    OSPRANE_TRY(write(el(kCues, cues)));
    auto file_end = position();
    OSPRANE_TRY(file_end);
    if (!tracks_pos_) return std::unexpected(video_failure("no tracks"));

    ByteVec seeks;
    for (auto [id, pos] : {std::pair{std::uint32_t{kInfo}, info_pos_}, std::pair{std::uint32_t{kTracks}, *tracks_pos_},
                           std::pair{std::uint32_t{kCues}, cues_pos}}) {
      ByteVec seek;
      put_bytes(seek, el(kSeekId, ebml_id(id)));
      ByteVec at;
      put_u64(at, pos);
      put_bytes(seek, el(kSeekPosition, at));
      put_bytes(seeks, el(kSeek, seek));
    }
    ByteVec head = el(kSeekHead, seeks);
    if (head.size() > kSeekHeadRoom) return std::unexpected(video_failure("seek head too large"));
    put_bytes(head, el(kVoid, ByteVec(kSeekHeadRoom - head.size(), 0)));
    OSPRANE_TRY(seek(segment_start_));
    OSPRANE_TRY(write(head));

    OSPRANE_TRY(seek(duration_pos_));
    ByteVec duration;
    put_u64(duration, std::bit_cast<std::uint64_t>(static_cast<double>(end_ms())));
    OSPRANE_TRY(write(duration));

    OSPRANE_TRY(seek(segment_size_pos_));
    ByteVec size;
    put_u64(size, (std::uint64_t{1} << 56) | ((*file_end - segment_start_) & ((std::uint64_t{1} << 56) - 1)));
    OSPRANE_TRY(write(size));
    OSPRANE_TRY(seek(*file_end));
    return flush();
  }

 private:
  std::uint64_t ms_of(std::uint64_t frame) const {
    return base::checked_mul<std::uint64_t>(frame, 1000).value_or(std::numeric_limits<std::uint64_t>::max()) / fps_;
  }
  std::uint64_t end_ms() const { return ms_of(frames_); }

  // Writes the held-back sample into the cluster, starting a new cluster on
  // a key frame or when the cluster would span too long. The last sample
  // goes into a BlockGroup that states its duration.
  Result<void> write_pending(bool last) {
    const Sample& s = *pending_;
    const std::uint64_t t = ms_of(pending_start_);
    if (cluster_.empty()) {
      cluster_time_ = t;
    } else if (s.keyframe || (t > cluster_time_ ? t - cluster_time_ : 0) > kMaxClusterSpanMs) {
      OSPRANE_TRY(flush_cluster());
      cluster_time_ = t;
    }
    const std::uint64_t relative = t - cluster_time_;
    if (relative > 32767) return std::unexpected(video_failure("block timestamp out of range"));
    ByteVec block;
    put_u8(block, 0x81);
    put_u16(block, relative);
    if (!last) {
      put_u8(block, s.keyframe ? 0x80 : 0x00);
      put_bytes(block, s.data);
      put_bytes(cluster_, el(0xA3, block));
    } else {
      put_u8(block, 0x00);
      put_bytes(block, s.data);
      ByteVec group = el(0xA1, block);
      const std::uint64_t end = end_ms();
      put_bytes(group, el_uint(0x9B, std::max<std::uint64_t>(end > t ? end - t : 0, 1)));
      if (!s.keyframe) {
        const std::uint64_t back = std::max<std::uint64_t>(t > last_block_time_ ? t - last_block_time_ : 0, 1);
        el_int_into(group, 0xFB, -static_cast<std::int64_t>(std::min<std::uint64_t>(back, INT64_MAX)));
      }
      put_bytes(cluster_, el(0xA0, group));
    }
    last_block_time_ = t;
    pending_.reset();
    return {};
  }

  Result<void> flush_cluster() {
    if (cluster_.empty()) return {};
    ByteVec content = el_uint(0xE7, cluster_time_);
    put_bytes(content, cluster_);
    auto start = position();
    OSPRANE_TRY(start);
    OSPRANE_TRY(write(el(kCluster, content)));
    cues_.emplace_back(cluster_time_, *start - segment_start_);
    cluster_.clear();
    return {};
  }

  std::uint32_t width_;
  std::uint32_t height_;
  std::optional<std::uint64_t> tracks_pos_;
  ByteVec cluster_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cues_;
  std::optional<Sample> pending_;
  std::uint64_t pending_start_ = 0;
  std::uint64_t segment_size_pos_ = 0;
  std::uint64_t segment_start_ = 0;
  std::uint64_t duration_pos_ = 0;
  std::uint64_t info_pos_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t cluster_time_ = 0;
  std::uint64_t last_block_time_ = 0;
};

}  // namespace

VideoWriter::VideoWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoWriter::VideoWriter(VideoWriter&&) noexcept = default;
VideoWriter& VideoWriter::operator=(VideoWriter&&) noexcept = default;
VideoWriter::~VideoWriter() = default;

Result<VideoWriter> VideoWriter::create(std::unique_ptr<Sink> sink, Container container, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t fps) {
  base::require(sink != nullptr, "VideoWriter::create without a sink");
  const bool fps_ok = fps >= 1 && fps <= kMaxFps;
  if (container == Container::Mp4) {
    if (width > kMaxDimension) return std::unexpected(video_failure("too wide"));
    if (height > kMaxDimension) return std::unexpected(video_failure("too tall"));
    if (width == 0 || height == 0 || !fps_ok) return std::unexpected(video_failure("bad size or frame rate"));
    auto writer = std::make_unique<Mp4Writer>(std::move(sink), fps, static_cast<std::uint16_t>(width),
                                              static_cast<std::uint16_t>(height));
    OSPRANE_TRY(writer->head());
    return VideoWriter(std::move(writer));
  }
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension || !fps_ok)
    return std::unexpected(video_failure("bad size or frame rate"));
  auto writer = std::make_unique<WebmWriter>(std::move(sink), fps, width, height);
  OSPRANE_TRY(writer->head());
  return VideoWriter(std::move(writer));
}

void VideoWriter::set_config(std::vector<std::uint8_t> record) { impl_->set_config(std::move(record)); }

Result<void> VideoWriter::add(const Sample& sample) { return impl_->add(sample); }

Result<std::unique_ptr<Sink>> VideoWriter::finish() && {
  auto impl = std::move(impl_);
  OSPRANE_TRY(impl->finish());
  return impl->release();
}

#undef OSPRANE_TRY
#undef OSPRANE_PUT_BOX

}  // namespace osprane::codecs::video
