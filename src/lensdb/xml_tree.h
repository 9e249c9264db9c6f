// Reads the text of one lens-database file into a small tree of elements:
// names, attributes, character data and nesting, nothing else. Entity and
// character references are replaced here, by the database's own rules; no
// DTD entity is ever expanded.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lensdb/error.h"

namespace osprane::lensdb::xml {

// Limits of one document.
inline constexpr std::size_t kMaxElements = 500'000;  // start and empty-element tags
inline constexpr std::size_t kMaxDepth = 32;          // a top-level element is on level 1

struct Node {
  std::string name;  // as written, namespace prefix included
  // In the order written; repeated names all remain. Values have their
  // references replaced by `unescape` and are otherwise as written.
  std::vector<std::pair<std::string, std::string>> attrs;
  // All character data directly inside the element, joined untrimmed.
  std::string text;
  std::vector<Node> children;

  // The children with exactly this name (letter case counts), in document
  // order.
  auto kids(std::string_view wanted) const {
    return children | std::views::filter([wanted](const Node& n) { return n.name == wanted; });
  }

  // The first child with exactly this name.
  const Node* first(std::string_view wanted) const;

  // The value of the first attribute with exactly this name.
  std::optional<std::string_view> attr(std::string_view wanted) const;
};

// The root "#root" holds the top-level elements and the character data
// outside every element. Fails with Xml (the tokenizer's description) or
// TooLarge (more than kMaxElements elements, or deeper than kMaxDepth).
std::expected<Node, Error> parse(std::string_view text);

// The character a reference stands for, given the text between '&' and ';',
// by the program's one XML reference decoder (xml/references.h): the five
// predefined names, "#" decimal or "#x" hexadecimal code points (one '+'
// allowed before the digits). Nothing for anything else.
std::optional<char32_t> entity(std::string_view name);

// An attribute value with its recognised references replaced; an
// unrecognised one, or an '&' without a ';' after it, stays as written.
std::string unescape(std::string_view value);

}  // namespace osprane::lensdb::xml
