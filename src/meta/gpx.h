// GPX track logs: timed track points, and where the recorder was at a
// given moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::meta::gpx {

// Reader limits.
inline constexpr std::size_t kMaxPoints = 5000000;
inline constexpr std::size_t kMaxOpenElements = 64;
// The longest GPX text read: room for about two million points as loggers
// write them. A file reader reads at most one byte more to tell.
inline constexpr std::size_t kMaxTextBytes = std::size_t{256} << 20;

struct TrackPoint {
  double time = 0.0;  // seconds since 1970-01-01T00:00:00 UTC
  double lat = 0.0;
  double lon = 0.0;
  std::optional<double> ele;
  std::uint32_t segment = 0;
  friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

struct TrackFix {
  double lat = 0.0;
  double lon = 0.0;
  std::optional<double> ele;
  bool nearest = false;  // the single nearest point rather than interpolated
  friend bool operator==(const TrackFix&, const TrackFix&) = default;
};

class GpxError {
 public:
  enum class Kind { NotGpx, TooLarge, Malformed };
  static GpxError not_gpx() { return GpxError(Kind::NotGpx, {}); }
  static GpxError too_large() { return GpxError(Kind::TooLarge, {}); }
  static GpxError malformed(std::string text) { return GpxError(Kind::Malformed, std::move(text)); }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;
  friend bool operator==(const GpxError&, const GpxError&) = default;

 private:
  GpxError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

struct Tracklog {
  std::vector<TrackPoint> points;  // by time, stable

  // The position at time t (seconds since 1970): interpolated between two
  // points of one segment at most max_gap apart, else the nearest point
  // within max_gap.
  std::optional<TrackFix> locate(double t, double max_gap) const;
};

std::expected<Tracklog, GpxError> parse_gpx(std::string_view text);

// Seconds since 1970 of an ISO date-time with a time of day.
std::optional<double> parse_time(std::string_view text);

}  // namespace osprane::meta::gpx
