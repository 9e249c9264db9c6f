// The keyword-list text: whatever reads is written out again, and the
// written text reads back to exactly the keywords the writer reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "catalog/keyword_list.h"

namespace {

using osprane::catalog::keywords::KeywordListFile;
using osprane::catalog::keywords::KeywordListMap;
using osprane::catalog::keywords::KeywordNode;
using osprane::catalog::keywords::ListedKeyword;

// The tree of the read entries in line order; every entry's parents come
// before it because a line's path extends the path of a line above it.
std::vector<KeywordNode> tree_of(const std::vector<ListedKeyword>& entries) {
  std::vector<KeywordNode> roots;
  for (const ListedKeyword& entry : entries) {
    std::vector<KeywordNode>* level = &roots;
    std::string_view rest = entry.path;
    std::string path;
    while (true) {
      const std::size_t bar = rest.find('|');
      const std::string_view name = rest.substr(0, bar);
      path += path.empty() ? "" : "|";
      path += name;
      KeywordNode* node = nullptr;
      for (KeywordNode& candidate : *level) {
        if (osprane::base::to_lower(candidate.path) == osprane::base::to_lower(path)) node = &candidate;
      }
      if (!node) {
        level->push_back(KeywordNode{std::string(name), path, {}, 0});
        node = &level->back();
      }
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
      level = &node->children;
    }
  }
  return roots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = osprane::catalog::keywords::parse_keyword_list(text);
  if (!entries) return 0;
  KeywordListMap list;
  for (const ListedKeyword& entry : *entries) list[osprane::base::to_lower(entry.path)] = entry;
  KeywordListFile out;
  osprane::catalog::keywords::write(list, tree_of(*entries), 0, out);
  const auto again = osprane::catalog::keywords::parse_keyword_list(out.text);
  if (!again || again->size() != out.written.size()) std::abort();
  for (std::size_t i = 0; i < again->size(); ++i) {
    if ((*again)[i].path != out.written[i]) std::abort();
  }
  return 0;
}
