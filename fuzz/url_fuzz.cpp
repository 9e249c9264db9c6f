// Address parsing and redirect joining: whatever parses keeps the address
// invariants, and its display form parses again to the same place.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fetch/http.h"

using namespace osprane::fetch::http;

namespace {

void check(const Url& url) {
  if (url.host.empty() || url.path.empty() || url.path[0] != '/' || url.port == 0) __builtin_trap();
  for (const char c : url.host)
    if (c >= 'A' && c <= 'Z') __builtin_trap();
  if (url.display().find('?') != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Text before the first NUL is the base, the rest a redirect location.
  const auto split = text.find('\0');
  const std::string_view base_text = text.substr(0, split);
  const auto base = Url::parse(base_text);
  if (base) {
    check(*base);
    const auto again = Url::parse(base->display());
    if (!again || again->host != base->host || again->port != base->port || again->https != base->https)
      __builtin_trap();
  }
  if (split == std::string_view::npos) return 0;
  const Url fallback = *Url::parse("https://example.org:8443/dir/file?q");
  const auto joined = Url::join(base ? *base : fallback, text.substr(split + 1));
  if (joined) {
    check(*joined);
    if ((base ? base->https : true) && !joined->https) __builtin_trap();
  }
  return 0;
}
