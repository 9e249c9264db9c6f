#include "catalog/keyword_list.h"

#include <algorithm>
#include <ranges>
#include <unordered_map>
#include <unordered_set>

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<catalog::keywords::KeywordNode> {
  using T = catalog::keywords::KeywordNode;
  static constexpr std::string_view name = "KeywordNode";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("path", &T::path),
                                                 field("count", &T::count), field("children", &T::children));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::catalog::keywords::KeywordNode);

namespace osprane::catalog::keywords {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::size_t level_count(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '|')) + 1;
}

// U+0000-U+001F, U+007F and the C1 controls U+0080-U+009F (C2 80-C2 9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool wrapped(std::string_view text, char open, char close) {
  return text.size() >= 2 && text.front() == open && text.back() == close;
}

CatalogError line_error(std::size_t line, std::string_view message) {
  return CatalogError::invalid("line " + std::to_string(line) + ": " + std::string(message));
}

bool writable_name(std::string_view name) {
  if (name.empty() || base::trim_white_space(name).size() != name.size()) return false;
  if (has_control(name) || name.starts_with("\xEF\xBB\xBF")) return false;
  return !wrapped(name, '{', '}') && !wrapped(name, '[', ']');
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

bool same(std::string_view a, std::string_view b) { return a == b || base::to_lower(a) == base::to_lower(b); }

namespace {

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_under(std::string_view path, std::string_view ancestor) {
  // Lower-casing maps ASCII letters only to ASCII letters, so two ASCII
  // texts compare without building their lower-cased copies.
  if (ascii(path) && ascii(ancestor)) {
    if (path.size() < ancestor.size()) return false;
    for (std::size_t i = 0; i < ancestor.size(); ++i) {
      if (ascii_lower(path[i]) != ascii_lower(ancestor[i])) return false;
    }
    return path.size() == ancestor.size() || path[ancestor.size()] == '|';
  }
  const std::string lp = base::to_lower(path);
  const std::string la = base::to_lower(ancestor);
  if (lp == la) return true;
  return lp.size() > la.size() && lp.starts_with(la) && lp[la.size()] == '|';
}

std::optional<std::string> closest(std::string_view path, std::span<const std::string> candidates) {
  const std::string* best = nullptr;
  std::size_t best_levels = 0;
  for (const std::string& c : candidates) {
    if (!is_under(path, c)) continue;
    const std::size_t levels = level_count(c);
    if (best == nullptr || levels >= best_levels) {
      best = &c;
      best_levels = levels;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string reparent(std::string_view path, std::string_view from, std::string_view to) {
  std::size_t n = 0;
  for (std::string_view level : std::views::split(from, '|') | std::views::transform([](auto r) {
                                  return std::string_view(r.begin(), r.end());
                                })) {
    if (!base::trim_white_space(level).empty()) ++n;
  }
  std::string out(to);
  std::size_t seen = 0;
  for (auto r : std::views::split(path, '|')) {
    const std::string_view level(r.begin(), r.end());
    if (base::trim_white_space(level).empty()) continue;
    if (seen++ < n) continue;
    if (!out.empty()) out += '|';
    out.append(level);
  }
  return out;
}

void dedupe(std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  std::erase_if(list, [&seen](const std::string& s) { return s.empty() || !seen.insert(base::to_lower(s)).second; });
}

CatalogResult<std::vector<ListedKeyword>> parse_keyword_list(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::vector<ListedKeyword> entries;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::size_t> chain;  // entry positions of the current ancestry
  const std::vector<std::string_view> lines = split_lines(text);
  entries.reserve(lines.size());
  index.reserve(lines.size());
  for (std::size_t n_line = 0; n_line < lines.size(); ++n_line) {
    const std::size_t line_no = n_line + 1;
    const std::string_view line = lines[n_line];
    if (base::trim_white_space(line).empty()) continue;
    std::size_t depth = 0;
    while (depth < line.size() && line[depth] == '\t') ++depth;
    const std::string_view rest = line.substr(depth);
    if (!rest.empty() && rest.front() == ' ') {
      return std::unexpected(line_error(line_no, "keywords are indented with tabs, one per level, not spaces"));
    }
    if (has_control(rest)) return std::unexpected(line_error(line_no, "a control character in a keyword"));
    const std::string_view content = base::trim_white_space(rest);
    if (wrapped(content, '{', '}')) {
      if (depth == 0 || depth - 1 >= chain.size()) {
        return std::unexpected(line_error(line_no, "a synonym (in braces) goes one tab under its keyword"));
      }
      const std::string_view synonym = base::trim_white_space(content.substr(1, content.size() - 2));
      if (synonym.find('|') != std::string_view::npos) {
        return std::unexpected(
            line_error(line_no, "\u201c|\u201d separates a keyword's levels: a synonym can't hold one"));
      }
      if (synonym.empty()) continue;
      auto& synonyms = entries[chain[depth - 1]].info.synonyms;
      if (std::none_of(synonyms.begin(), synonyms.end(), [&](const std::string& s) { return same(s, synonym); })) {
        synonyms.emplace_back(synonym);
      }
      continue;
    }
    if (depth > chain.size()) {
      return std::unexpected(line_error(line_no, "indented more than one tab below the keyword above it"));
    }
    if (depth >= kKeywordListLevels) {
      return std::unexpected(
          line_error(line_no, "keywords nest " + std::to_string(kKeywordListLevels) + " levels deep at most"));
    }
    const bool hidden = wrapped(content, '[', ']');
    const std::string_view name = hidden ? base::trim_white_space(content.substr(1, content.size() - 2)) : content;
    if (name.empty()) return std::unexpected(line_error(line_no, "a keyword needs a name"));
    if (name.find('|') != std::string_view::npos) {
      return std::unexpected(line_error(line_no, "\u201c|\u201d separates a keyword's levels: a name can't hold one"));
    }
    chain.resize(depth);
    std::string path = depth == 0 ? std::string(name) : entries[chain.back()].path + "|" + std::string(name);
    auto [it, added] = index.try_emplace(base::to_lower(path), entries.size());
    if (added) entries.push_back({std::move(path), KeywordInfo{}});
    if (hidden) entries[it->second].info.include_on_export = false;
    chain.push_back(it->second);
  }
  return entries;
}

void write(const KeywordListMap& list, std::span<const KeywordNode> nodes, std::size_t depth, KeywordListFile& out) {
  if (depth >= kKeywordListLevels) {
    for (const KeywordNode& node : nodes) out.unwritable.push_back(node.path);
    return;
  }
  const std::string indent(depth, '\t');
  static const KeywordInfo kDefaults;
  for (const KeywordNode& node : nodes) {
    if (!writable_name(node.name)) {
      out.unwritable.push_back(node.path);
      continue;
    }
    const auto listed = list.find(base::to_lower(node.path));
    const KeywordInfo& info = listed == list.end() ? kDefaults : listed->second.info;
    out.text += indent;
    out.text += info.include_on_export ? node.name : "[" + node.name + "]";
    out.text += '\n';
    out.written.push_back(node.path);
    std::vector<std::string_view> done;
    for (const std::string& raw : info.synonyms) {
      const std::string_view synonym = base::trim_white_space(raw);
      if (synonym.empty() ||
          std::any_of(done.begin(), done.end(), [&](std::string_view d) { return same(d, synonym); })) {
        continue;
      }
      if (has_control(synonym) || synonym.find('|') != std::string_view::npos) {
        out.unwritable.push_back(node.path + " {" + std::string(synonym) + "}");
        continue;
      }
      done.push_back(synonym);
      out.text += indent + "\t{" + std::string(synonym) + "}\n";
    }
    write(list, node.children, depth + 1, out);
  }
}

std::vector<std::string> from_file(std::span<const std::string> subjects, std::span<const std::string> hierarchical) {
  std::vector<std::string> out;
  std::vector<std::string> levels;
  for (const std::string& path : hierarchical) {
    out.push_back(clean(path));
    for (auto r : std::views::split(std::string_view(path), '|')) {
      levels.emplace_back(base::trim_white_space(std::string_view(r.begin(), r.end())));
    }
  }
  for (const std::string& subject : subjects) {
    std::string c = clean(subject);
    if (std::none_of(levels.begin(), levels.end(), [&](const std::string& l) { return same(l, c); })) {
      out.push_back(std::move(c));
    }
  }
  dedupe(out);
  return out;
}

}  // namespace osprane::catalog::keywords
