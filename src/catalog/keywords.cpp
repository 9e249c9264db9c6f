#include "catalog/keywords.h"

#include "base/text.h"

namespace osprane::catalog::keywords {

std::string clean(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) bar = text.size();
    const std::string_view level = base::trim_white_space(text.substr(start, bar - start));
    if (!level.empty()) {
      if (!out.empty()) out += '|';
      out.append(level);
    }
    start = bar + 1;
  }
  return out;
}

}  // namespace osprane::catalog::keywords
