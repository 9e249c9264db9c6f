#include "lensdb/xml_tree.h"

#include <cstdint>

#include "base/text.h"
#include "xml/tokenizer.h"

namespace osprane::lensdb::xml {

using base::append_utf8;
namespace {

std::optional<std::uint32_t> parse_code_point(std::string_view digits, int base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

const Node* Node::first(std::string_view wanted) const {
  for (const Node& child : children) {
    if (child.name == wanted) return &child;
  }
  return nullptr;
}

std::optional<std::string_view> Node::attr(std::string_view wanted) const {
  for (const auto& [key, value] : attrs) {
    if (key == wanted) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<char32_t> entity(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  std::optional<std::uint32_t> value;
  if (name.starts_with('x')) {
    value = parse_code_point(name.substr(1), 16);
  } else {
    value = parse_code_point(name, 10);
  }
  if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*value);
}

std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    out.append(value.substr(i, amp - i));
    const std::size_t semi = value.find(';', amp + 1);
    if (semi != std::string_view::npos) {
      if (auto c = entity(value.substr(amp + 1, semi - amp - 1))) {
        append_utf8(out, *c);
        i = semi + 1;
        continue;
      }
    }
    out += '&';
    i = amp + 1;
  }
  return out;
}

std::expected<Node, Error> parse(std::string_view text) {
  namespace tok = ::osprane::xml;
  tok::Tokenizer tokenizer(text, tok::Options{.skip_bom = true,
                                              .check_end_names = false,
                                              .malformed_attribute = tok::MalformedAttribute::Skip,
                                              .repeated_attribute = tok::RepeatedAttribute::Keep,
                                              .references = tok::References::Split});
  std::vector<Node> stack;
  stack.reserve(kMaxDepth + 1);
  stack.push_back(Node{.name = "#root", .attrs = {}, .text = {}, .children = {}});
  std::size_t count = 0;

  while (true) {
    auto event = tokenizer.next();
    if (!event) return std::unexpected(Error::xml(event.error().message));
    switch (event->kind) {
      case tok::EventKind::StartTag:
      case tok::EventKind::EmptyTag: {
        if (count + 1 > kMaxElements || stack.size() > kMaxDepth) return std::unexpected(Error::too_large());
        ++count;
        Node node{.name = std::string(event->name), .attrs = {}, .text = {}, .children = {}};
        node.attrs.reserve(event->attributes.size());
        for (const tok::Attribute& a : event->attributes) node.attrs.emplace_back(a.name, unescape(a.value));
        if (event->kind == tok::EventKind::StartTag) {
          stack.push_back(std::move(node));
        } else {
          stack.back().children.push_back(std::move(node));
        }
        break;
      }
      case tok::EventKind::EndTag: {
        // The tokenizer refuses an end tag with nothing open, so an element
        // other than the root is always on top here.
        Node done = std::move(stack.back());
        stack.pop_back();
        stack.back().children.push_back(std::move(done));
        break;
      }
      case tok::EventKind::Text:
      case tok::EventKind::CData:
        stack.back().text.append(event->text);
        break;
      case tok::EventKind::Reference:
        if (auto c = entity(event->text)) append_utf8(stack.back().text, *c);
        break;
      case tok::EventKind::Comment:
      case tok::EventKind::ProcessingInstruction:
      case tok::EventKind::XmlDeclaration:
      case tok::EventKind::Doctype:
        break;
      case tok::EventKind::EndOfInput:
        // Elements never closed keep everything read into them.
        while (stack.size() > 1) {
          Node done = std::move(stack.back());
          stack.pop_back();
          stack.back().children.push_back(std::move(done));
        }
        return std::move(stack.front());
    }
  }
}

}  // namespace osprane::lensdb::xml
