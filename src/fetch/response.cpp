// Reading a response: status line, headers and the three body framings,
// every line and count bounded before anything is kept.
#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/numbers.h"
#include "base/text.h"
#include "fetch/http.h"
#include "fetch/internal/parse.h"

namespace osprane::fetch::http {

namespace {

constexpr std::size_t kHeadRefill = 16384;
constexpr std::size_t kBodyRefill = 65536;

HttpError protocol(std::string text) { return HttpError{HttpErrorKind::Protocol, std::move(text)}; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Unsigned 64-bit number in the given base with an optional leading "+";
// the whole text must be digits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, int radix) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    const auto next = base::checked_mul<std::uint64_t>(value, static_cast<std::uint64_t>(radix));
    if (!next) return std::nullopt;
    const auto sum = base::checked_add<std::uint64_t>(*next, static_cast<std::uint64_t>(digit));
    if (!sum) return std::nullopt;
    value = *sum;
  }
  return value;
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

std::optional<std::uint64_t> parse_http_unsigned(std::string_view text, int radix) { return parse_unsigned(text, radix); }

HttpResult<std::size_t> MemoryStream::read(std::span<std::uint8_t> buffer, const RequestOptions& options) {
  if (options.cancelled()) return std::unexpected(HttpError{HttpErrorKind::Cancelled, {}});
  const std::size_t n = std::min({buffer.size(), piece_, bytes_.size() - pos_});
  if (n > 0) std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

HttpResult<void> MemoryStream::write_all(std::span<const std::uint8_t> bytes, const RequestOptions&) {
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  return {};
}

HttpResult<std::string> Response::line(std::size_t limit, const RequestOptions& options) {
  for (;;) {
    const auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
    const auto lf = std::find(begin, buf_.end(), std::uint8_t{'\n'});
    if (lf != buf_.end()) {
      auto end = lf;
      if (end != begin && *(end - 1) == '\r') --end;
      std::string text = base::utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(&*begin), static_cast<std::size_t>(end - begin)));
      pos_ = static_cast<std::size_t>(lf - buf_.begin()) + 1;
      return text;
    }
    if (buf_.size() - pos_ > limit) return std::unexpected(protocol("header line too long"));
    buf_.erase(buf_.begin(), begin);
    pos_ = 0;
    const std::size_t old = buf_.size();
    buf_.resize(old + kHeadRefill);
    auto got = stream_->read(std::span(buf_).subspan(old), options);
    if (!got) {
      buf_.resize(old);
      return std::unexpected(got.error());
    }
    buf_.resize(old + *got);
    if (*got == 0) return std::unexpected(protocol("connection closed in the middle of the response"));
  }
}

HttpResult<std::size_t> Response::conn_read(std::span<std::uint8_t> buffer, const RequestOptions& options) {
  if (pos_ >= buf_.size() && buffer.size() >= kBodyRefill) {
    // Nothing buffered and a large request: read straight into the
    // caller's buffer, saving a copy of every body byte.
    buf_.clear();
    pos_ = 0;
    return stream_->read(buffer, options);
  }
  if (pos_ >= buf_.size()) {
    buf_.resize(kBodyRefill);
    pos_ = 0;
    auto got = stream_->read(buf_, options);
    if (!got) {
      buf_.clear();
      return std::unexpected(got.error());
    }
    buf_.resize(*got);
    if (*got == 0) return 0;
  }
  const std::size_t n = std::min(buffer.size(), buf_.size() - pos_);
  std::memcpy(buffer.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

HttpResult<Response> Response::read_head(std::unique_ptr<Stream> stream, const RequestOptions& options) {
  Response response;
  response.stream_ = std::move(stream);
  auto status_line = response.line(kHeadLineLimit, options);
  if (!status_line) return std::unexpected(status_line.error());
  const auto words = base::split_white_space(*status_line);
  if (words.empty() || words[0].size() < 7 || !words[0].starts_with("HTTP/1."))
    return std::unexpected(
        protocol(base::format("not an HTTP/1.x response: {}", first_characters(*status_line, 60))));
  const auto code = words.size() >= 2 ? parse_unsigned(words[1], 10) : std::nullopt;
  if (!code || *code > 65535) return std::unexpected(protocol("bad status line"));
  response.status = static_cast<std::uint16_t>(*code);

  std::size_t head_bytes = status_line->size();
  for (;;) {
    auto text = response.line(kHeadLineLimit, options);
    if (!text) return std::unexpected(text.error());
    if (text->empty()) break;
    head_bytes = base::saturating_add(head_bytes, text->size());
    if (head_bytes > kHeadBytesLimit || response.headers.size() > kMaxHeaderFields)
      return std::unexpected(protocol("response headers too large"));
    const auto colon = text->find(':');
    if (colon == std::string::npos) continue;
    const std::string_view all = *text;
    response.headers.emplace_back(std::string(base::trim_white_space(all.substr(0, colon))),
                                  std::string(base::trim_white_space(all.substr(colon + 1))));
  }

  const std::uint16_t s = response.status;
  if ((s >= 100 && s <= 199) || s == 204 || s == 304) {
    response.body = BodyMode::Done;
    return response;
  }
  if (const auto te = response.header("transfer-encoding");
      te && base::to_lower(*te).find("chunked") != std::string::npos) {
    response.body = BodyMode::Chunked;
    return response;
  }
  if (const auto length = response.header("content-length")) {
    const auto value = parse_unsigned(base::trim_white_space(*length), 10);
    if (!value) return std::unexpected(protocol(base::format("bad Content-Length `{}`", *length)));
    response.length_ = *value;
    response.length_delimited_ = true;
    response.remaining = *value;
    response.body = *value == 0 ? BodyMode::Done : BodyMode::Length;
    return response;
  }
  response.body = BodyMode::UntilClose;
  return response;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (ascii_iequal(key, name)) return std::string_view(value);
  return std::nullopt;
}

HttpResult<std::size_t> Response::read(std::span<std::uint8_t> buffer, const RequestOptions& options) {
  if (buffer.empty()) return 0;
  switch (body) {
    case BodyMode::Done: return 0;
    case BodyMode::UntilClose: {
      auto got = conn_read(buffer, options);
      if (got && *got == 0) body = BodyMode::Done;
      return got;
    }
    case BodyMode::Length: {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
      auto got = conn_read(buffer.first(want), options);
      if (!got) return got;
      if (*got == 0) return std::unexpected(protocol("the connection closed before the end of the file"));
      remaining -= *got;
      if (remaining == 0) body = BodyMode::Done;
      return got;
    }
    case BodyMode::Chunked: break;
  }
  if (trailers_done) return 0;
  if (remaining == 0) {
    auto size_line = line(kChunkSizeLineLimit, options);
    if (!size_line) return std::unexpected(size_line.error());
    const std::string_view all = *size_line;
    const std::string_view size_text = base::trim_white_space(all.substr(0, all.find(';')));
    const auto size = parse_unsigned(size_text, 16);
    if (!size) return std::unexpected(protocol(base::format("bad chunk size `{}`", size_text)));
    if (*size == 0) {
      std::size_t trailers = 0;
      for (;;) {
        auto trailer = line(kHeadLineLimit, options);
        if (!trailer) return std::unexpected(trailer.error());
        if (trailer->empty()) break;
        if (++trailers > kMaxTrailers) return std::unexpected(protocol("too many trailers"));
      }
      trailers_done = true;
      body = BodyMode::Done;
      return 0;
    }
    remaining = *size;
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
  auto got = conn_read(buffer.first(want), options);
  if (!got) return got;
  if (*got == 0) return std::unexpected(protocol("the connection closed in the middle of a chunk"));
  remaining -= *got;
  if (remaining == 0) {
    auto end = line(kChunkEndLineLimit, options);
    if (!end) return std::unexpected(end.error());
    if (!end->empty()) return std::unexpected(protocol("missing CRLF after a chunk"));
  }
  return got;
}

}  // namespace osprane::fetch::http
