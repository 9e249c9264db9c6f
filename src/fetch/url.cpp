// Address parsing, redirect joining and the display forms of addresses.
#include <charconv>

#include "base/format.h"
#include "base/text.h"
#include "fetch/http.h"

namespace osprane::fetch::http {

namespace {

HttpError bad_url(std::string text) { return HttpError{HttpErrorKind::BadUrl, std::move(text)}; }

// Code points of valid UTF-8, in order.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = b;
    std::size_t n = 1;
    if (b >= 0xF0) {
      cp = b & 0x07u;
      n = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0Fu;
      n = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1Fu;
      n = 2;
    }
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    f(cp);
    i += n;
  }
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decimal with an optional leading "+", 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string HttpError::display() const {
  switch (kind) {
    case HttpErrorKind::BadUrl: return base::format("unusable URL: {}", text);
    case HttpErrorKind::Connect: return base::format("could not connect: {}", text);
    case HttpErrorKind::Stalled: return "the server stopped sending data";
    case HttpErrorKind::Cancelled: return "cancelled";
    case HttpErrorKind::Tls: return base::format("secure connection failed: {}", text);
    case HttpErrorKind::Protocol: return base::format("unexpected response: {}", text);
    case HttpErrorKind::Io: return text;
  }
  return text;
}

HttpResult<Url> Url::parse(std::string_view raw) {
  if (raw.size() > kMaxUrlBytes) return std::unexpected(bad_url("URL exceeds 16 KiB"));
  const std::string valid = base::utf8_lossy(raw);
  std::string_view text = base::trim_white_space(valid);
  bool control = false;
  for_each_code_point(text, [&](char32_t cp) { control |= cp <= 32 || (cp >= 127 && cp <= 159); });
  if (control) return std::unexpected(bad_url("contains spaces or control characters"));

  Url url;
  if (text.starts_with("https://")) {
    url.https = true;
    url.port = 443;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    url.port = 80;
    text.remove_prefix(7);
  } else {
    return std::unexpected(bad_url("only http:// and https:// are supported"));
  }
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);

  const std::size_t authority_end = std::min(text.find('/'), text.find('?'));
  const std::string_view authority = text.substr(0, std::min(authority_end, text.size()));
  const std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);
  url.path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);

  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(bad_url("user names and passwords in URLs are not supported"));

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(bad_url("unterminated IPv6 address"));
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (after.starts_with(':')) port_text = after.substr(1);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  } else {
    host = authority;
  }
  if (port_text) {
    const auto port = parse_port(*port_text);
    if (!port) return std::unexpected(bad_url("bad port"));
    url.port = *port;
  }
  if (host.empty()) return std::unexpected(bad_url("bad host name"));
  for (const char c : host)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_' && c != ':')
      return std::unexpected(bad_url("bad host name"));
  url.host = ascii_lower(host);
  return url;
}

std::string Url::host_header() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (https ? 443 : 80)) out += base::format(":{}", port);
  return out;
}

std::string Url::display() const {
  const std::string_view p = path;
  return base::format("{}://{}{}", https ? "https" : "http", host_header(), p.substr(0, p.find('?')));
}

HttpResult<Url> Url::join(const Url& base, std::string_view raw_location) {
  const std::string valid = base::utf8_lossy(raw_location);
  const std::string_view location = base::trim_white_space(valid);
  if (location.starts_with("http://") || location.starts_with("https://")) {
    auto url = Url::parse(location);
    if (url && base.https && !url->https) return std::unexpected(bad_url("redirect from https to http refused"));
    return url;
  }
  if (const auto colon = location.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view scheme = location.substr(0, colon);
    bool is_scheme = true;
    for (const char c : scheme) is_scheme &= is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
    if (is_scheme) return std::unexpected(bad_url(base::format("redirect to an unsupported location `{}:`", scheme)));
  }
  const char* scheme = base.https ? "https" : "http";
  const std::string host = base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host;
  const std::string origin = base::format("{}://{}:{}", scheme, host, base.port);
  std::string joined;
  if (location.starts_with("//")) {
    joined = base::format("{}://{}", scheme, location.substr(2));
  } else if (location.starts_with('/')) {
    joined = origin + std::string(location);
  } else {
    std::string_view dir = std::string_view(base.path);
    dir = dir.substr(0, dir.find('?'));
    const auto slash = dir.rfind('/');
    dir = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
    joined = base::format("{}{}/{}", origin, dir, location);
  }
  return Url::parse(joined);
}

}  // namespace osprane::fetch::http
