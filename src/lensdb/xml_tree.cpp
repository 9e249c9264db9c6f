#include "lensdb/xml_tree.h"

#include "base/text.h"
#include "xml/references.h"
#include "xml/tokenizer.h"

namespace osprane::lensdb::xml {

using base::append_utf8;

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

std::optional<char32_t> entity(std::string_view name) { return ::osprane::xml::reference_character(name); }

std::string unescape(std::string_view value) { return ::osprane::xml::resolve_references(value); }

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
