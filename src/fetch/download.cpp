// The downloader: request checks, the attempt loop over mirrors, one
// attempt at one file with resumption, and verification before the rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/format.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "fetch/download.h"
#include "fetch/internal/parse.h"

namespace osprane::fetch {

namespace {

using http::HttpError;
using http::HttpErrorKind;
using http::Url;

constexpr std::size_t kBodyBuffer = 256 * 1024;
constexpr std::size_t kDigestBlock = 1 << 20;

struct Failure {
  enum class Kind : std::uint8_t { Retry, NextMirror, Cancelled, Local } kind;
  std::string text;
};

Failure retry(std::string text) { return {Failure::Kind::Retry, std::move(text)}; }
Failure next_mirror(std::string text) { return {Failure::Kind::NextMirror, std::move(text)}; }
Failure local(std::string text) { return {Failure::Kind::Local, std::move(text)}; }
Failure path_failure(const std::filesystem::path& path, int code) {
  return local(base::format("{}: {}", path.string(), std::strerror(code)));
}

Failure http_fail(const HttpError& error) {
  switch (error.kind) {
    case HttpErrorKind::BadUrl:
    case HttpErrorKind::Connect:
    case HttpErrorKind::Tls: return next_mirror(error.display());
    case HttpErrorKind::Cancelled: return {Failure::Kind::Cancelled, {}};
    case HttpErrorKind::Stalled:
    case HttpErrorKind::Protocol:
    case HttpErrorKind::Io: break;
  }
  return retry(error.display());
}

// An address in display form for messages: never its query.
std::string short_form(std::string_view address) {
  const auto url = Url::parse(address);
  return url ? url->display() : "mirror";
}

void warn(const std::string& message) { base::log_warn("osprane_fetch::download", message); }

bool is_reserved_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

bool has_control_character(std::string_view name) {
  const std::string valid = base::utf8_lossy(name);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if (b < 32 || b == 127) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < valid.size()) {
      const auto next = static_cast<unsigned char>(valid[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_ordinary_name(std::string_view name) {
  return !name.empty() && name.back() != ' ' && name.back() != '.' && !name.ends_with(".part") && name.size() <= 255 &&
         name.front() != '.' && name.find_first_of("/:\\") == std::string_view::npos && !has_control_character(name) &&
         !is_reserved_device_name(name);
}

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<std::uint64_t, DownloadError> validate_files(std::span<const FileSpec> files, std::size_t mirror_count) {
  const auto invalid = [](std::string text) {
    return std::unexpected(DownloadError{DownloadErrorKind::Invalid, std::move(text), {}, {}});
  };
  if (files.size() > kMaxFiles) return invalid("too many files");
  std::uint64_t total = 0;
  bool overflow = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileSpec& f = files[i];
    bool unique = true;
    for (std::size_t j = 0; j < i; ++j) unique &= files[j].name != f.name;
    if (!is_ordinary_name(f.name) || !unique) return invalid("a filename must be a unique, ordinary filename");
    if (f.max_size == 0 || (f.size && (*f.size == 0 || *f.size > f.max_size)) || (f.sha256 && !is_digest(*f.sha256)))
      return invalid("invalid file size or SHA-256");
    if (f.size) {
      const auto sum = base::checked_add(total, *f.size);
      overflow |= !sum;
      total = sum.value_or(total);
    }
  }
  if (overflow) return invalid("total size overflow");
  if (mirror_count > kMaxMirrors) return invalid("too many mirrors");
  return total;
}

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Session {
  std::span<const FileSpec> files;
  const std::filesystem::path& folder;
  const FetchOptions& options;
  const CancelFlag& cancel;
  const ProgressFn& progress;
  std::uint64_t total_all = 0;
  std::uint64_t done_before = 0;

  http::RequestOptions request_options() const {
    http::RequestOptions r;
    r.cancel = cancel;
    r.connect_timeout = options.connect_timeout;
    r.stall_timeout = options.stall_timeout;
    r.tls = options.tls;
    return r;
  }

  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

  void report(const FileSpec& file, const std::string& source, std::uint64_t have, std::uint64_t expected) const {
    if (!progress) return;
    progress(Progress{file.name, source, base::saturating_add(done_before, have),
                      std::max(total_all, base::saturating_add(done_before, expected))});
  }

  std::expected<void, Failure> verify(const FileSpec& file, const std::filesystem::path& part, bool complete_before) {
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0) return std::unexpected(path_failure(part, errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (file.size && length != *file.size)
      return std::unexpected(retry(base::format("incomplete ({} of {} bytes)", length, *file.size)));
    if (length == 0) {
      if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(path_failure(part, errno));
      return std::unexpected(next_mirror("the server sent an empty file"));
    }
    if (file.sha256) {
      auto digest = sha256_file(part);
      if (!digest) return std::unexpected(local(digest.error()));
      if (*digest != *file.sha256) {
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(path_failure(part, errno));
        std::string text = base::format("the file is damaged or not the official one (SHA-256 {})", *digest);
        return std::unexpected(complete_before ? retry(std::move(text)) : next_mirror(std::move(text)));
      }
    }
    if (::rename(part.c_str(), (folder / file.name).c_str()) != 0) return std::unexpected(path_failure(part, errno));
    return {};
  }

  std::expected<void, Failure> fetch_file(const FileSpec& file, const std::string& address, const std::string& source) {
    const std::filesystem::path part = folder / (file.name + ".part");
    const std::uint64_t cap = file.size.value_or(file.max_size);
    std::uint64_t have = 0;
    struct stat st {};
    if (::lstat(part.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) || !file.size || static_cast<std::uint64_t>(st.st_size) > *file.size) {
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(path_failure(part, errno));
      } else {
        have = static_cast<std::uint64_t>(st.st_size);
      }
    }
    if (have > 0 && file.size && have == *file.size) return verify(file, part, true);

    auto url = Url::parse(address);
    if (!url) return std::unexpected(next_mirror(url.error().display()));
    const std::string first_host = url->host;
    const auto request = request_options();

    Fd out;
    std::optional<http::Response> response;
    for (std::uint32_t redirects = 0;;) {
      std::vector<http::Header> headers;
      if (have > 0) headers.emplace_back("Range", base::format("bytes={}-", have));
      if (options.token_env && url->https && url->host == first_host) {
        if (const char* value = std::getenv(options.token_env->c_str())) {
          const std::string valid = base::utf8_lossy(value);
          const std::string_view token = base::trim_white_space(valid);
          if (!token.empty()) headers.emplace_back("Authorization", base::format("Bearer {}", token));
        }
      }
      auto got = http::get(*url, headers, request);
      if (!got) return std::unexpected(http_fail(got.error()));
      const std::uint16_t status = got->status;
      if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (redirects >= kMaxRedirects) return std::unexpected(next_mirror("too many redirects"));
        const auto location = got->header("location");
        if (!location) return std::unexpected(next_mirror("redirect without a location"));
        ++redirects;
        auto next = Url::join(*url, *location);
        if (!next) return std::unexpected(next_mirror(next.error().display()));
        url = std::move(next);
        continue;
      }
      if (status == 401 || status == 403)
        return std::unexpected(next_mirror(base::format("access denied (HTTP {})", status)));
      if (status == 404 || status == 410) return std::unexpected(next_mirror(base::format("not found (HTTP {})", status)));
      if (status == 416) {
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(path_failure(part, errno));
        return std::unexpected(retry("the partial download didn't match; starting over"));
      }
      if (status == 200) {
        const auto length = got->content_length();
        if (length && (*length > cap || (file.size && *length != *file.size)))
          return std::unexpected(next_mirror(base::format("the server's file has the wrong size ({} bytes)", *length)));
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(path_failure(part, errno));
        out = Fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (out.get() < 0) return std::unexpected(path_failure(part, errno));
        have = 0;
      } else if (status == 206) {
        if (have == 0) return std::unexpected(next_mirror(base::format("HTTP {}", status)));
        const std::string value(got->header("content-range").value_or(""));
        const auto range = parse_content_range(value);
        if (!range) return std::unexpected(next_mirror(base::format("bad Content-Range `{}`", value)));
        if (range->start != have || (range->complete_length && range->complete_length != file.size))
          return std::unexpected(next_mirror(base::format("the server resumed at the wrong place ({})", value)));
        if (::lstat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
          return std::unexpected(retry("the partial download changed; starting over"));
        out = Fd(::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
        if (out.get() < 0) return std::unexpected(path_failure(part, errno));
      } else if (status >= 500) {
        return std::unexpected(retry(base::format("server error (HTTP {})", status)));
      } else {
        return std::unexpected(next_mirror(base::format("HTTP {}", status)));
      }
      response = std::move(*got);
      break;
    }

    const std::uint64_t expected = file.size ? *file.size : response->content_length().value_or(0);
    report(file, source, have, expected);
    std::vector<std::uint8_t> buffer(kBodyBuffer);
    for (;;) {
      auto n = response->read(buffer, request);
      if (!n) {
        if (!file.size) {
          out.reset();
          ::unlink(part.c_str());
        }
        return std::unexpected(http_fail(n.error()));
      }
      if (*n == 0) break;
      if (base::saturating_add<std::uint64_t>(have, *n) > cap) {
        out.reset();
        ::unlink(part.c_str());
        return std::unexpected(next_mirror(base::format("the server sent more than the expected {} bytes", cap)));
      }
      if (!write_all(out.get(), buffer.data(), *n)) return std::unexpected(path_failure(part, errno));
      have += *n;
      report(file, source, have, expected);
    }
    if (::fsync(out.get()) != 0) return std::unexpected(path_failure(part, errno));
    out.reset();
    response.reset();
    return verify(file, part, false);
  }

  // Whether the final file is already there and complete.
  std::expected<bool, DownloadError> is_complete(const FileSpec& file) const {
    const std::filesystem::path path = folder / file.name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if ((file.size && length != *file.size) || length > file.max_size) return false;
    if (!file.sha256) return true;
    auto digest = sha256_file(path);
    if (!digest) return std::unexpected(DownloadError{DownloadErrorKind::Local, digest.error(), {}, {}});
    return *digest == *file.sha256;
  }

  template <class AddressOf>
  DownloadResult run(std::span<const std::string> mirror_list, AddressOf address_of) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder))
      return std::unexpected(DownloadError{
          DownloadErrorKind::Local,
          base::format("can't create {}: {}", folder.string(), ec ? ec.message() : std::strerror(ENOTDIR)), {}, {}});
    std::vector<const FileSpec*> pending;
    for (const FileSpec& file : files) {
      auto complete = is_complete(file);
      if (!complete) return std::unexpected(complete.error());
      if (*complete) done_before = base::saturating_add(done_before, file.size.value_or(0));
      else pending.push_back(&file);
    }
    if (pending.empty()) return {};
    if (mirror_list.empty()) return std::unexpected(DownloadError{DownloadErrorKind::NoSource, {}, {}, {}});
    const std::uint32_t attempts = std::clamp<std::uint32_t>(options.attempts, 1, kMaxAttempts);

    for (const FileSpec* file : pending) {
      std::vector<std::string> failures;
      bool fetched = false;
      for (const std::string& mirror : mirror_list) {
        const std::string address = address_of(mirror, *file);
        const std::string mirror_short = short_form(mirror);
        const auto parsed_mirror = Url::parse(mirror);
        const std::string source = parsed_mirror ? parsed_mirror->display() : std::string();
        for (std::uint32_t attempt = 0; attempt < attempts && !fetched; ++attempt) {
          if (cancelled()) return std::unexpected(DownloadError{DownloadErrorKind::Cancelled, {}, {}, {}});
          auto outcome = fetch_file(*file, address, source);
          if (outcome) {
            struct stat st {};
            if (::stat((folder / file->name).c_str(), &st) == 0)
              done_before = base::saturating_add(done_before, static_cast<std::uint64_t>(st.st_size));
            fetched = true;
            break;
          }
          Failure& failure = outcome.error();
          switch (failure.kind) {
            case Failure::Kind::Cancelled:
              return std::unexpected(DownloadError{DownloadErrorKind::Cancelled, {}, {}, {}});
            case Failure::Kind::Local:
              return std::unexpected(DownloadError{DownloadErrorKind::Local, std::move(failure.text), {}, {}});
            case Failure::Kind::Retry:
              warn(base::format("download of {}: {} (retrying)", short_form(address), failure.text));
              failures.push_back(base::format("{}: {}", mirror_short, failure.text));
              continue;
            case Failure::Kind::NextMirror:
              warn(base::format("download of {}: {}", short_form(address), failure.text));
              failures.push_back(base::format("{}: {}", mirror_short, failure.text));
              attempt = attempts;  // give this mirror up
              break;
          }
        }
        if (fetched) break;
      }
      if (!fetched)
        return std::unexpected(DownloadError{DownloadErrorKind::Failed, {}, file->name, std::move(failures)});
    }
    return {};
  }
};

DownloadResult download_source(std::span<const FileSpec> files, std::span<const std::string> mirror_list,
                               const std::filesystem::path& folder, const FetchOptions& options,
                               const CancelFlag& cancel, const ProgressFn& progress, bool whole_address) {
  auto total = validate_files(files, mirror_list.size());
  if (!total) return std::unexpected(total.error());
  Session session{files, folder, options, cancel, progress, *total, 0};
  return session.run(mirror_list, [whole_address](const std::string& mirror, const FileSpec& file) {
    return whole_address ? mirror : base::format("{}/{}", mirror, file.name);
  });
}

}  // namespace


std::string DownloadError::display() const {
  switch (kind) {
    case DownloadErrorKind::NoSource: return "no download location is configured for this model in this build";
    case DownloadErrorKind::Invalid: return base::format("invalid download: {}", text);
    case DownloadErrorKind::Cancelled: return "the download was cancelled";
    case DownloadErrorKind::Local: return text;
    case DownloadErrorKind::Failed: {
      std::string joined;
      for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
      return base::format("could not download {}: {}", file, joined);
    }
  }
  return text;
}

DownloadResult download(std::span<const FileSpec> files, std::span<const std::string> mirror_list,
                        const std::filesystem::path& folder, const FetchOptions& options, const CancelFlag& cancel,
                        const ProgressFn& progress) {
  return download_source(files, mirror_list, folder, options, cancel, progress, false);
}

DownloadResult download_url(const FileSpec& file, std::string_view url, const std::filesystem::path& folder,
                            const FetchOptions& options, const CancelFlag& cancel, const ProgressFn& progress) {
  const std::string mirror(url);
  return download_source(std::span(&file, 1), std::span(&mirror, 1), folder, options, cancel, progress, true);
}

std::vector<std::string> mirrors(std::optional<std::string_view> text, const std::optional<std::filesystem::path>& list_file,
                                 std::span<const std::string_view> builtin) {
  std::vector<std::string> out;
  const auto add = [&out](std::string_view candidate) {
    const std::string valid = base::utf8_lossy(candidate);
    std::string_view c = base::trim_white_space(valid);
    while (c.ends_with('/')) c.remove_suffix(1);
    if (c.empty() || out.size() >= kMaxMirrors || !Url::parse(c)) return;
    for (const auto& m : out)
      if (m == c) return;
    out.emplace_back(c);
  };
  if (text) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto cut = rest.find_first_of("\t\n ,");
      add(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  if (list_file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*list_file, ec);
    if (!ec && size < kMirrorListLimit) {
      std::ifstream in(*list_file, std::ios::binary);
      std::string content(static_cast<std::size_t>(size), '\0');
      if (in.read(content.data(), static_cast<std::streamsize>(size)) && base::is_valid_utf8(content)) {
        std::string_view rest = content;
        while (!rest.empty()) {
          const auto lf = rest.find('\n');
          std::string_view line = rest.substr(0, lf);
          if (line.ends_with('\r')) line.remove_suffix(1);
          add(line.substr(0, line.find('#')));
          if (lf == std::string_view::npos) break;
          rest.remove_prefix(lf + 1);
        }
      }
    }
  }
  for (const auto b : builtin) add(b);
  return out;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  const auto failure = [&path](int code) { return std::unexpected(base::format("{}: {}", path.string(), std::strerror(code))); };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure(errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return failure(ENOMEM);
  std::vector<std::uint8_t> block(kDigestBlock);
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno);
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += base::format("{:02x}", digest[i]);
  return hex;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  const std::string valid = base::utf8_lossy(value);
  std::string_view text = base::trim_white_space(valid);
  if (!text.starts_with("bytes")) return std::nullopt;
  text = base::trim_white_space(text.substr(5));
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = text.substr(0, slash);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = http::parse_http_unsigned(base::trim_white_space(range.substr(0, dash)), 10);
  const auto end = http::parse_http_unsigned(base::trim_white_space(range.substr(dash + 1)), 10);
  if (!start || !end || *end < *start) return std::nullopt;
  const std::string_view complete = base::trim_white_space(text.substr(slash + 1));
  ContentRange out{*start, std::nullopt};
  if (complete != "*") {
    const auto length = http::parse_http_unsigned(complete, 10);
    if (!length) return std::nullopt;
    out.complete_length = length;
  }
  return out;
}

}  // namespace osprane::fetch
