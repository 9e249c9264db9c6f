#include "meta/gpx.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/text.h"
#include "meta/datetime.h"
#include "xml/tokenizer.h"

namespace osprane::meta::gpx {
namespace {

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<double> parse_float(std::string_view text) { return base::parse_decimal(base::trim_white_space(text)); }

struct PendingPoint {
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> ele;
  std::optional<double> time;
};

}  // namespace

std::string GpxError::display() const {
  switch (kind_) {
    case Kind::NotGpx: return "not a GPX file (no <gpx> element)";
    case Kind::TooLarge: return "GPX file too large or too deeply nested";
    case Kind::Malformed: return "malformed GPX: " + text_;
  }
  return {};
}

std::optional<double> parse_time(std::string_view text) {
  if (text.find('T') == std::string_view::npos) return std::nullopt;
  auto dt = DateTime::parse_iso(text);
  if (!dt) return std::nullopt;
  return static_cast<double>(dt->unix_seconds()) + static_cast<double>(dt->subsec_ms) / 1000.0;
}

std::expected<Tracklog, GpxError> parse_gpx(std::string_view text) {
  if (text.size() > kMaxTextBytes) return std::unexpected(GpxError::too_large());
  xml::Options options;
  options.check_end_names = true;
  options.malformed_attribute = xml::MalformedAttribute::Skip;
  options.repeated_attribute = xml::RepeatedAttribute::Keep;
  options.references = xml::References::Split;
  xml::Tokenizer tok(text, options);

  std::vector<std::string_view> stack;
  bool seen_root = false;
  std::uint32_t segment = 0;
  std::optional<PendingPoint> current;
  std::string buffer;
  Tracklog log;

  auto finish_point = [&]() -> bool {
    if (!current) return true;
    const PendingPoint p = *current;
    current.reset();
    if (!p.lat || !p.lon || !p.time) return true;
    if (!(std::abs(*p.lat) <= 90.0) || !(std::abs(*p.lon) <= 180.0)) return true;
    if (log.points.size() >= kMaxPoints) return false;
    log.points.push_back(TrackPoint{*p.time, *p.lat, *p.lon, p.ele, segment});
    return true;
  };

  while (true) {
    auto ev = tok.next();
    if (!ev) return std::unexpected(GpxError::malformed(ev.error().message));
    switch (ev->kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        const std::string_view l = local_name(ev->name);
        const std::string_view parent = stack.empty() ? std::string_view{} : stack.back();
        if (l == "gpx" && stack.empty()) seen_root = true;
        if (l == "trkseg" && parent == "trk" && !stack.empty()) {
          if (!log.points.empty() && log.points.back().segment == segment) ++segment;
        }
        if (l == "trkpt" && parent == "trkseg" && !stack.empty()) {
          PendingPoint p;
          for (const xml::Attribute& a : ev->attributes) {
            const std::string_view an = local_name(a.name);
            if (an == "lat") p.lat = parse_float(a.value);
            else if (an == "lon") p.lon = parse_float(a.value);
          }
          current = p;
        }
        buffer.clear();
        if (ev->kind == xml::EventKind::StartTag) {
          if (stack.size() >= kMaxOpenElements) return std::unexpected(GpxError::too_large());
          stack.push_back(l);
        } else if (l == "trkpt") {
          if (!finish_point()) return std::unexpected(GpxError::too_large());
        }
        break;
      }
      case xml::EventKind::Text: {
        if (!base::is_valid_utf8(ev->text)) {
          return std::unexpected(GpxError::malformed("invalid UTF-8 in character data at offset " +
                                                     std::to_string(ev->begin)));
        }
        buffer.append(ev->text);
        break;
      }
      case xml::EventKind::CData:
        buffer += base::utf8_lossy(ev->text);
        break;
      case xml::EventKind::EndTag: {
        if (stack.empty()) break;  // the tokenizer refuses these already
        const std::string_view l = stack.back();
        stack.pop_back();
        const std::string_view parent = stack.empty() ? std::string_view{} : stack.back();
        if (l == "time" && parent == "trkpt" && current) {
          current->time = parse_time(base::trim_white_space(buffer));
        } else if (l == "ele" && parent == "trkpt" && current) {
          current->ele = parse_float(buffer);
        } else if (l == "trkpt") {
          if (!finish_point()) return std::unexpected(GpxError::too_large());
        }
        buffer.clear();
        break;
      }
      case xml::EventKind::EndOfInput:
        if (!seen_root) return std::unexpected(GpxError::not_gpx());
        if (!stack.empty()) return std::unexpected(GpxError::malformed("unclosed GPX elements"));
        std::stable_sort(log.points.begin(), log.points.end(),
                         [](const TrackPoint& a, const TrackPoint& b) { return base::total_order_less(a.time, b.time); });
        return log;
      default:
        break;
    }
  }
}

std::optional<TrackFix> Tracklog::locate(double t, double g) const {
  if (!std::isfinite(t) || points.empty()) return std::nullopt;
  const auto it = std::lower_bound(points.begin(), points.end(), t,
                                   [](const TrackPoint& p, double v) { return p.time < v; });
  const std::size_t i = static_cast<std::size_t>(it - points.begin());
  const std::size_t n = points.size();
  if (i < n && points[i].time == t) return TrackFix{points[i].lat, points[i].lon, points[i].ele, false};
  const TrackPoint* candidate = nullptr;
  if (i > 0 && i < n) {
    const TrackPoint& a = points[i - 1];
    const TrackPoint& b = points[i];
    if (a.segment == b.segment && b.time - a.time <= g) {
      const double f = (t - a.time) / (b.time - a.time);
      TrackFix fix;
      fix.lat = f * (b.lat - a.lat) + a.lat;
      double d = b.lon - a.lon;
      if (d > 180.0) d -= 360.0;
      else if (d < -180.0) d += 360.0;
      double lon = a.lon + d * f;
      if (lon > 180.0) lon -= 360.0;
      else if (lon < -180.0) lon += 360.0;
      fix.lon = lon;
      if (a.ele && b.ele) fix.ele = f * (*b.ele - *a.ele) + *a.ele;
      else if (a.ele) fix.ele = a.ele;
      else fix.ele = b.ele;
      fix.nearest = false;
      return fix;
    }
    candidate = (t - a.time <= b.time - t) ? &a : &b;
  } else if (i == 0) {
    candidate = &points.front();
  } else {
    candidate = &points.back();
  }
  if (std::abs(candidate->time - t) <= g) return TrackFix{candidate->lat, candidate->lon, candidate->ele, true};
  return std::nullopt;
}

}  // namespace osprane::meta::gpx
