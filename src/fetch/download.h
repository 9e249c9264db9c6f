// Verified, resumable downloads: each file is written as "<name>.part",
// resumed with a Range request when its size is known, checked against
// its size and SHA-256 and only then renamed, so a file under its final
// name is always complete. Mirrors are tried in order, each a few times.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/http.h"

namespace osprane::fetch {

inline constexpr std::size_t kMaxFiles = 256;
inline constexpr std::size_t kMaxMirrors = 16;
inline constexpr std::uint32_t kMaxAttempts = 16;
inline constexpr std::uint32_t kMaxRedirects = 8;
// A mirror list file this long or longer is not read.
inline constexpr std::uintmax_t kMirrorListLimit = 65536;

struct FileSpec {
  std::string name;                   // a plain file name inside the folder
  std::optional<std::uint64_t> size;  // exact size when known
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t max_size = 0;         // at least 1, at least `size`
};

struct FetchOptions {
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds stall_timeout = std::chrono::seconds(30);
  // Environment variable holding a bearer token for the first host.
  std::optional<std::string> token_env;
  std::uint32_t attempts = 3;  // per mirror; 0 counts as 1, at most 16
  // Trusted roots for https; null means the system's.
  std::shared_ptr<const http::TlsConfig> tls;
};

struct Progress {
  std::string file;
  std::string source;  // the mirror in display form; empty when it does not parse
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

using ProgressFn = std::function<void(const Progress&)>;

enum class DownloadErrorKind : std::uint8_t { NoSource, Invalid, Cancelled, Local, Failed };

struct DownloadError {
  DownloadErrorKind kind;
  std::string text;                   // Invalid and Local
  std::string file;                   // Failed
  std::vector<std::string> failures;  // Failed: "<mirror>: <why>" per attempt

  std::string display() const;
};

using DownloadResult = std::expected<void, DownloadError>;
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// Fetches every file from "<mirror>/<name>", mirrors in order.
DownloadResult download(std::span<const FileSpec> files, std::span<const std::string> mirrors,
                        const std::filesystem::path& folder, const FetchOptions& options, const CancelFlag& cancel,
                        const ProgressFn& progress);

// Fetches one file from one complete address.
DownloadResult download_url(const FileSpec& file, std::string_view url, const std::filesystem::path& folder,
                            const FetchOptions& options, const CancelFlag& cancel, const ProgressFn& progress);

// A mirror list from a text (pieces split at tabs, line feeds, spaces and
// commas), an optional list file (one address a line, "#" starts a comment)
// and built-in addresses: parseable addresses without trailing slashes,
// each once, at most 16.
std::vector<std::string> mirrors(std::optional<std::string_view> text, const std::optional<std::filesystem::path>& list_file,
                                 std::span<const std::string_view> builtin);

// Lower-case hexadecimal SHA-256 of a file, or "<path>: <why>".
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

struct ContentRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> complete_length;
  bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace osprane::fetch
