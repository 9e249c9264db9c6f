#include "pipeline/lut.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/text.h"

namespace osprane::pipeline::lut {
namespace {

CubeError error(CubeErrorKind kind, std::string message) { return {kind, std::move(message)}; }

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character at `pos`, or 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return ascii_space(static_cast<char>(c)) ? 1 : 0;
  const std::string_view rest = text.substr(pos);
  const std::string_view after = base::trim_start_white_space(rest);
  if (after.size() == rest.size()) return 0;
  // Only the first character counts; trimming may have taken a run.
  std::size_t len = 1;
  while (len < rest.size() && (static_cast<unsigned char>(rest[len]) & 0xC0) == 0x80) ++len;
  return len;
}

// One token as a single-precision number: decimal notation with an optional
// sign, or inf, infinity and nan in any letter case.
std::optional<float> parse_number(std::string_view token) {
  std::string_view body = token;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || body.find_first_of("(xXpP") != std::string_view::npos) return std::nullopt;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Out-of-range decimals round to zero or infinity as a parse would.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const double wide = std::strtod(std::string(body).c_str(), nullptr);
    value = static_cast<float>(wide);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

// The numbers of a line; tokens that are not numbers are skipped.
std::vector<float> numbers_of(std::string_view text) {
  std::vector<float> out;
  std::size_t i = 0;
  while (i < text.size()) {
    for (std::size_t n; i < text.size() && (n = space_at(text, i)) > 0;) i += n;
    const std::size_t start = i;
    while (i < text.size() && space_at(text, i) == 0) ++i;
    if (i > start) {
      if (auto v = parse_number(text.substr(start, i - start))) out.push_back(*v);
    }
  }
  return out;
}

// An optional "+" and then only digits, without overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Parses a document one line at a time so that a file never has to be held
// whole; only the entries that a valid table can have are kept.
class CubeParser {
 public:
  std::optional<CubeError> line(std::string_view raw) {
    const std::string_view line = base::trim_white_space(raw);
    if (line.empty() || line.front() == '#') return std::nullopt;
    if (line.size() >= 5 && line.starts_with("TITLE")) {
      std::string_view t = base::trim_white_space(line.substr(5));
      while (!t.empty() && t.front() == '"') t.remove_prefix(1);
      while (!t.empty() && t.back() == '"') t.remove_suffix(1);
      lut_.title = std::string(t);
      return std::nullopt;
    }
    if (line.size() > 10 && line.starts_with("LUT_3D_SIZE")) {
      const std::string_view rest = base::trim_white_space(line.substr(11));
      const auto n = parse_unsigned(rest);
      if (!n) return error(CubeErrorKind::BadSize, "bad LUT_3D_SIZE `" + std::string(rest) + "`");
      if (*n < MIN_CUBE_SIZE || *n > MAX_CUBE_SIZE) {
        return error(CubeErrorKind::SizeOutOfRange, "LUT_3D_SIZE " + std::to_string(*n) + " out of range");
      }
      lut_.size = static_cast<std::uint32_t>(*n);
      return check_count();
    }
    if (line.size() > 10 && line.starts_with("LUT_1D_SIZE")) {
      return error(CubeErrorKind::OneDimensional, "1D LUTs are not supported (only 3D .cube files)");
    }
    if (line.size() >= 10 && (line.starts_with("DOMAIN_MIN") || line.starts_with("DOMAIN_MAX"))) {
      const bool is_min = line[8] == 'I';
      const std::vector<float> v = numbers_of(line.substr(10));
      if (v.size() != 3 || !all_finite(v)) {
        return is_min ? error(CubeErrorKind::BadDomainMin, "bad DOMAIN_MIN")
                      : error(CubeErrorKind::BadDomainMax, "bad DOMAIN_MAX");
      }
      (is_min ? lut_.domain_min : lut_.domain_max) = {v[0], v[1], v[2]};
      return std::nullopt;
    }
    const char first = line.front();
    if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) return std::nullopt;
    const std::vector<float> v = numbers_of(line);
    // A table value that is not finite would poison every pixel near it.
    if (v.size() != 3 || !all_finite(v)) {
      return error(CubeErrorKind::BadLine, "bad line `" + std::string(line) + "`");
    }
    ++count_;
    if (auto e = check_count()) return e;
    lut_.data.push_back({v[0], v[1], v[2]});
    return std::nullopt;
  }

  std::expected<Lut3d, CubeError> finish() {
    if (lut_.size == 0) return std::unexpected(error(CubeErrorKind::NoSize, "not a 3D .cube LUT (no LUT_3D_SIZE)"));
    const std::uint64_t expected = entries(lut_.size);
    if (count_ != expected) {
      return std::unexpected(error(CubeErrorKind::EntryCount, "expected " + std::to_string(expected) +
                                                                  " entries, found " + std::to_string(count_)));
    }
    return std::move(lut_);
  }

 private:
  static std::uint64_t entries(std::uint32_t n) { return std::uint64_t{n} * n * n; }
  static bool all_finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
  }

  // More entries than the declared size allows (or than any table can hold
  // before a size is declared) can only end in a refusal: stop at once
  // instead of storing them.
  std::optional<CubeError> check_count() const {
    const std::uint64_t bound = lut_.size == 0 ? MAX_CUBE_ENTRIES : entries(lut_.size);
    if (count_ <= bound) return std::nullopt;
    return error(CubeErrorKind::TooManyEntries, "expected " + std::to_string(bound) + " entries, found more");
  }

  Lut3d lut_;
  std::uint64_t count_ = 0;
};

float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

Rgb lerp(const Rgb& a, const Rgb& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

struct Registry {
  std::shared_mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const Lut3d>> tables;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::expected<Lut3d, CubeError> Lut3d::parse_cube(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::unexpected(error(CubeErrorKind::NotUtf8, "the file is not valid UTF-8"));
  CubeParser parser;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto e = parser.line(text.substr(start, end - start))) return std::unexpected(std::move(*e));
    start = end + 1;
  }
  return parser.finish();
}

std::expected<Lut3d, CubeError> read_cube_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(error(CubeErrorKind::Unreadable, "cannot read the file: " + ec.message()));
  if (bytes > MAX_CUBE_FILE_BYTES) {
    return std::unexpected(error(CubeErrorKind::FileTooLarge, "the file is too large (" + std::to_string(bytes) +
                                                                  " bytes; at most " +
                                                                  std::to_string(MAX_CUBE_FILE_BYTES) + ")"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(error(CubeErrorKind::Unreadable, "cannot read the file: cannot open it"));
  CubeParser parser;
  std::string pending;
  std::vector<char> chunk(std::size_t{1} << 16);
  std::uint64_t line_number = 1;
  std::uint64_t total = 0;
  auto take_line = [&](std::string_view line) -> std::optional<CubeError> {
    if (!base::is_valid_utf8(line)) return error(CubeErrorKind::NotUtf8, "the file is not valid UTF-8");
    ++line_number;
    return parser.line(line);
  };
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    // The file may have grown since it was measured.
    total += got;
    if (total > MAX_CUBE_FILE_BYTES) {
      return std::unexpected(error(CubeErrorKind::FileTooLarge, "the file is too large (more than " +
                                                                    std::to_string(MAX_CUBE_FILE_BYTES) + " bytes)"));
    }
    std::string_view data(chunk.data(), got);
    while (!data.empty()) {
      const std::size_t nl = data.find('\n');
      const std::size_t take = nl == std::string_view::npos ? data.size() : nl;
      if (pending.size() + take > MAX_CUBE_LINE_BYTES) {
        return std::unexpected(error(CubeErrorKind::LineTooLong, "line " + std::to_string(line_number) +
                                                                     " is longer than " +
                                                                     std::to_string(MAX_CUBE_LINE_BYTES) + " bytes"));
      }
      if (nl == std::string_view::npos) {
        pending.append(data);
        break;
      }
      std::optional<CubeError> e;
      if (pending.empty()) {
        e = take_line(data.substr(0, nl));
      } else {
        pending.append(data.substr(0, nl));
        e = take_line(pending);
        pending.clear();
      }
      if (e) return std::unexpected(std::move(*e));
      data.remove_prefix(nl + 1);
    }
  }
  if (in.bad()) return std::unexpected(error(CubeErrorKind::Unreadable, "cannot read the file: read error"));
  if (auto e = take_line(pending)) return std::unexpected(std::move(*e));
  return parser.finish();
}

Rgb Lut3d::apply(const Rgb& rgb) const {
  const std::size_t n = size;
  std::array<std::size_t, 3> i{};
  Rgb t{};
  for (int c = 0; c < 3; ++c) {
    const float u = unit((rgb[c] - domain_min[c]) / std::max(domain_max[c] - domain_min[c], 1e-6f));
    const float f = u * static_cast<float>(n - 1);
    i[c] = std::min(static_cast<std::size_t>(f), n - 2);
    t[c] = f - static_cast<float>(i[c]);
  }
  auto at = [&](std::size_t r, std::size_t g, std::size_t b) -> const Rgb& { return data[r + n * (g + n * b)]; };
  const auto [r, g, b] = i;
  const Rgb c00 = lerp(at(r, g, b), at(r + 1, g, b), t[0]);
  const Rgb c10 = lerp(at(r, g + 1, b), at(r + 1, g + 1, b), t[0]);
  const Rgb c01 = lerp(at(r, g, b + 1), at(r + 1, g, b + 1), t[0]);
  const Rgb c11 = lerp(at(r, g + 1, b + 1), at(r + 1, g + 1, b + 1), t[0]);
  return lerp(lerp(c00, c10, t[1]), lerp(c01, c11, t[1]), t[2]);
}

void register_profile(std::string id, std::shared_ptr<const Lut3d> table) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  r.tables.insert_or_assign(std::move(id), std::move(table));
}

void unregister_profile(std::string_view id) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  r.tables.erase(std::string(id));
}

std::shared_ptr<const Lut3d> get(std::string_view id) {
  if (!is_lut_profile(id)) return nullptr;
  Registry& r = registry();
  std::shared_lock guard(r.lock);
  const auto it = r.tables.find(std::string(id));
  return it == r.tables.end() ? nullptr : it->second;
}

bool is_lut_profile(std::string_view id) { return id.size() >= 4 && id.starts_with("lut:"); }

}  // namespace osprane::pipeline::lut
