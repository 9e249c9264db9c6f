#include "engine/camera_profiles/camera_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "color/spaces.h"
#include "engine/config.h"
#include "json/record.h"
#include "preview/hash.h"
#include "raw/develop/hsv_table_json.h"

template <>
struct osprane::json::Describe<osprane::engine::camera_profiles::CameraProfile> {
  using T = osprane::engine::camera_profiles::CameraProfile;
  static constexpr std::string_view name = "CameraProfile";
  static constexpr auto fields = std::make_tuple(
      field("version", &T::version).required(), field("model", &T::model).required(),
      field("files", &T::files).required(), field("samples", &T::samples).required(),
      field("matrix", &T::matrix).required(), field("hue_sat", &T::hue_sat));
};

namespace osprane::engine::camera_profiles {

namespace stored_impl {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A text quoted as debug output shows it.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

void warn(const std::string& text) { std::fprintf(stderr, "osprane: ignoring camera profile %s\n", text.c_str()); }

struct Cache {
  std::mutex mutex;
  std::map<std::string, Shared, std::less<>> map;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace stored_impl

bool usable(const CameraProfile& p) {
  if (p.version != kVersion || p.model.empty()) return false;
  color::Mat3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const double v = p.matrix[r][c];
      if (!std::isfinite(v) || std::abs(v) >= 8.0) return false;
      m.at(r, c) = v;
    }
  const double det = m.determinant();
  if (!std::isfinite(det) || std::abs(det) < 1e-300) return false;
  if (!p.hue_sat) return true;
  const auto& t = *p.hue_sat;
  if (t.hue_divisions < 1 || t.hue_divisions > 4096 || t.sat_divisions < 2 || t.sat_divisions > 4096 ||
      t.val_divisions < 1 || t.val_divisions > 4096)
    return false;
  if (t.hue_divisions * t.sat_divisions * t.val_divisions != t.data.size()) return false;
  for (const auto& e : t.data) {
    for (float v : e)
      if (!std::isfinite(v)) return false;
    if (e[1] < 0.0f || e[2] < 0.0f) return false;
  }
  return true;
}

std::expected<CameraProfile, std::string> parse(std::string_view text, std::string_view name) {
  auto read = json::from_text<CameraProfile>(text);
  if (!read) return std::unexpected(std::string(name) + ": " + read.error().display());
  if (!usable(*read))
    return std::unexpected(std::string(name) + ": not a usable camera profile (version " +
                           std::to_string(read->version) + ", model " + stored_impl::quoted_text(read->model) + ")");
  return std::move(*read);
}

std::expected<CameraProfile, std::string> parse(std::span<const std::uint8_t> bytes, std::string_view name) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
}

std::expected<CameraProfile, std::string> load(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(shown + ": " + ec.message());
  if (size > kMaxProfileBytes)
    return std::unexpected(shown + ": " + std::to_string(size) + " bytes is too large for a camera profile");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(shown + ": " + std::error_code(errno, std::generic_category()).message());
  // Read at most one byte past the limit: a file that grew since its size
  // was taken is still refused rather than read without bound.
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (static_cast<std::uint64_t>(in.gcount()) != size)
    return std::unexpected(shown + ": the file changed while it was read");
  if (in.peek() != std::char_traits<char>::eof())
    return std::unexpected(shown + ": the file changed while it was read");
  return parse(std::string_view(text), shown);
}

std::string file_name(std::string_view model) {
  std::string out;
  for (char c : stored_impl::trim(model)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? c : '_';
  }
  return out + ".json";
}

std::optional<std::filesystem::path> dir() {
  std::error_code ec;
  if (const char* env = std::getenv("OSPRANE_CAMERA_PROFILES")) {
    std::filesystem::path p(env);
    if (std::filesystem::is_directory(p, ec)) return p;
    return std::nullopt;
  }
  if (auto config = config::config_dir()) {
    auto p = *config / "camera-profiles";
    if (std::filesystem::is_directory(p, ec)) return p;
  }
  return std::nullopt;
}

Shared get(std::string_view model_in) {
  using namespace stored_impl;
  const std::string model(trim(model_in));
  if (model.empty()) return nullptr;
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  if (const auto it = c.map.find(model); it != c.map.end()) return it->second;
  Shared result;
  if (const auto folder = dir()) {
    const auto path = *folder / file_name(model);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      auto loaded = load(path);
      if (!loaded) {
        warn(loaded.error());
      } else if (trim(loaded->model) != model) {
        std::fprintf(stderr, "osprane: ignoring camera profile %s: it is for %s, not %s\n", path.string().c_str(),
                     quoted_text(loaded->model).c_str(), quoted_text(model).c_str());
      } else {
        result = std::make_shared<const CameraProfile>(std::move(*loaded));
      }
    }
  }
  if (!result) {
    for (const BuiltIn& b : built_in()) {
      if (b.model != model) continue;
      auto parsed = parse(b.text, "built-in profile " + model);
      if (parsed) {
        result = std::make_shared<const CameraProfile>(std::move(*parsed));
      } else {
        warn(parsed.error());
      }
      break;
    }
  }
  c.map.emplace(model, result);
  return result;
}

void forget_cached_for_tests() {
  auto& c = stored_impl::cache();
  const std::lock_guard lock(c.mutex);
  c.map.clear();
}

std::uint64_t key_of(const std::optional<std::filesystem::path>& folder) {
  struct Entry {
    std::string name;
    std::uint64_t size;
    std::uint64_t seconds;
    auto operator<=>(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  if (folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      if (path.extension() != ".json") continue;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || st.st_mtime < 0) continue;
      entries.push_back(Entry{path.filename().string(), static_cast<std::uint64_t>(st.st_size),
                              static_cast<std::uint64_t>(st.st_mtime)});
    }
  }
  std::sort(entries.begin(), entries.end());
  preview::Hasher128 h;
  for (const Entry& e : entries) h.str(e.name).u64(e.size).u64(e.seconds);
  for (const BuiltIn& b : built_in()) h.str(b.model).str(b.text);
  return h.finish().lo;
}

std::uint64_t cache_key() {
  static const std::uint64_t key = key_of(dir());
  return key;
}

}  // namespace osprane::engine::camera_profiles
