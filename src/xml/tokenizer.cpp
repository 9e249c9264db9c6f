#include "xml/tokenizer.h"

#include <unordered_set>
#include <utility>

namespace osprane::xml {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Past this many attributes on one tag, repeated names are found through a
// hash set rather than by scanning the earlier ones, so a hostile tag cannot
// make the check quadratic.
constexpr std::size_t kLinearRepeatCheck = 16;

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name inside a tag.
constexpr bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '='; }

constexpr bool forbidden_in_name(char c) { return c == '<' || c == '"' || c == '\'' || c == '&'; }

Event make_event(EventKind kind, std::size_t begin, std::size_t end, std::string_view name, std::string_view text,
                 std::span<const Attribute> attributes = {}) {
  Event e;
  e.kind = kind;
  e.begin = begin;
  e.end = end;
  e.name = name;
  e.text = text;
  e.attributes = attributes;
  return e;
}

std::string at_byte(std::size_t offset) { return " at byte " + std::to_string(offset); }

std::string quoted_name(std::string_view name) {
  // Keep messages short whatever the input holds.
  constexpr std::size_t kMaxShown = 64;
  if (name.size() > kMaxShown) return std::string(name.substr(0, kMaxShown)) + "...";
  return std::string(name);
}

}  // namespace

Tokenizer::Tokenizer(std::string_view input, Options options) : in_(input), options_(options) {
  if (options_.skip_bom && in_.starts_with(kBom)) pos_ = kBom.size();
}

std::expected<Event, Error> Tokenizer::fail(std::string message, std::size_t offset, bool name_offset) {
  failed_ = true;
  if (name_offset) message += at_byte(offset);
  error_ = Error{std::move(message), offset};
  return std::unexpected(error_);
}

std::expected<Event, Error> Tokenizer::next() {
  if (failed_) return std::unexpected(error_);
  if (pos_ >= in_.size()) return make_event(EventKind::EndOfInput, in_.size(), in_.size(), {}, {});
  const char c = in_[pos_];
  if (c == '<') return markup();
  if (c == '&' && options_.references == References::Split) return reference();
  return character_data();
}

std::expected<Event, Error> Tokenizer::character_data() {
  const std::size_t begin = pos_;
  std::size_t end = options_.references == References::Split ? in_.find_first_of("<&", begin) : in_.find('<', begin);
  if (end == std::string_view::npos) end = in_.size();
  pos_ = end;
  return make_event(EventKind::Text, begin, end, {}, in_.substr(begin, end - begin));
}

std::expected<Event, Error> Tokenizer::reference() {
  const std::size_t begin = pos_;
  const std::size_t stop = in_.find_first_of(";<&", begin + 1);
  if (stop == std::string_view::npos || in_[stop] != ';') {
    return fail("'&' not followed by a reference closed by ';'", begin);
  }
  pos_ = stop + 1;
  return make_event(EventKind::Reference, begin, pos_, {}, in_.substr(begin + 1, stop - begin - 1));
}

std::expected<Event, Error> Tokenizer::markup() {
  const std::size_t begin = pos_;
  const std::string_view rest = in_.substr(begin);
  if (rest.starts_with("<!--")) {
    const std::size_t close = in_.find("-->", begin + 4);
    if (close == std::string_view::npos) return fail("unclosed comment", begin);
    pos_ = close + 3;
    return make_event(EventKind::Comment, begin, pos_, {}, in_.substr(begin + 4, close - begin - 4));
  }
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t close = in_.find("]]>", begin + 9);
    if (close == std::string_view::npos) return fail("unclosed CDATA section", begin);
    pos_ = close + 3;
    return make_event(EventKind::CData, begin, pos_, {}, in_.substr(begin + 9, close - begin - 9));
  }
  if (rest.starts_with("<!DOCTYPE")) return doctype();
  if (rest.starts_with("<!")) return fail("unknown markup declaration", begin);
  if (rest.starts_with("<?")) {
    const std::size_t close = in_.find("?>", begin + 2);
    if (close == std::string_view::npos) return fail("unclosed processing instruction", begin);
    std::size_t target_end = begin + 2;
    while (target_end < close && !is_space(in_[target_end])) ++target_end;
    const std::string_view target = in_.substr(begin + 2, target_end - begin - 2);
    if (target.empty()) return fail("processing instruction without a target", begin);
    pos_ = close + 2;
    return make_event(target == "xml" ? EventKind::XmlDeclaration : EventKind::ProcessingInstruction, begin, pos_,
                      target, in_.substr(target_end, close - target_end));
  }
  if (rest.starts_with("</")) return end_tag();
  return element_tag();
}

std::expected<Event, Error> Tokenizer::doctype() {
  const std::size_t begin = pos_;
  const std::size_t body = begin + 9;
  bool in_subset = false;
  std::size_t i = body;
  while (i < in_.size()) {
    const char c = in_[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = in_.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (in_subset) {
      // Comments and processing instructions inside the internal subset may
      // hold quotes and brackets of their own.
      const std::string_view rest = in_.substr(i);
      if (rest.starts_with("<!--") || rest.starts_with("<?")) {
        const bool comment = rest.starts_with("<!--");
        const std::size_t close = in_.find(comment ? "-->" : "?>", i + (comment ? 4 : 2));
        if (close == std::string_view::npos) break;
        i = close + (comment ? 3 : 2);
        continue;
      }
      if (c == ']') in_subset = false;
    } else if (c == '[') {
      in_subset = true;
    } else if (c == '>') {
      pos_ = i + 1;
      return make_event(EventKind::Doctype, begin, pos_, {}, in_.substr(body, i - body));
    }
    ++i;
  }
  return fail("unclosed document type declaration", begin);
}

std::expected<Event, Error> Tokenizer::end_tag() {
  const std::size_t begin = pos_;
  const std::size_t close = in_.find('>', begin + 2);
  if (close == std::string_view::npos) return fail("unclosed end tag", begin);
  std::string_view name = in_.substr(begin + 2, close - begin - 2);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (name.empty()) return fail("end tag without a name", begin);
  for (char c : name) {
    if (is_space(c) || forbidden_in_name(c) || c == '/' || c == '=') return fail("malformed end tag", begin);
  }
  if (depth_ == 0) return fail("end tag </" + quoted_name(name) + "> with no open element", begin);
  if (options_.check_end_names) {
    if (open_names_.back() != name) {
      return fail("end tag </" + quoted_name(name) + "> does not match the open element <" +
                      quoted_name(open_names_.back()) + ">",
                  begin);
    }
    open_names_.pop_back();
  }
  --depth_;
  pos_ = close + 1;
  return make_event(EventKind::EndTag, begin, pos_, name, {});
}

std::expected<Event, Error> Tokenizer::element_tag() {
  const std::size_t begin = pos_;
  const std::size_t n = in_.size();
  std::size_t i = begin + 1;
  while (i < n && !ends_name(in_[i])) {
    if (forbidden_in_name(in_[i])) return fail("invalid character in element name", i);
    ++i;
  }
  if (i == begin + 1) return fail("'<' not followed by an element name", begin);
  const std::string_view name = in_.substr(begin + 1, i - begin - 1);
  if (i < n && in_[i] == '=') return fail("invalid character in element name", i);

  attributes_.clear();
  std::unordered_set<std::string_view> seen;
  auto unclosed = [&] { return fail("unclosed tag <" + quoted_name(name) + ">", begin); };

  // Steps over a token that does not read as an attribute, up to the next
  // white space or the end of the tag; quoted runs inside it are stepped over
  // whole so that a quoted '>' does not end the tag. False when the input
  // ends inside a quote.
  auto skip_token = [&]() -> bool {
    while (i < n && !is_space(in_[i]) && in_[i] != '>') {
      if (in_[i] == '/' && i + 1 < n && in_[i + 1] == '>') return true;
      if (in_[i] == '"' || in_[i] == '\'') {
        const std::size_t close = in_.find(in_[i], i + 1);
        if (close == std::string_view::npos) return false;
        i = close + 1;
        continue;
      }
      ++i;
    }
    return true;
  };

  while (true) {
    while (i < n && is_space(in_[i])) ++i;
    if (i >= n) return unclosed();
    const char c = in_[i];
    if (c == '>' || (c == '/' && i + 1 < n && in_[i + 1] == '>')) {
      const bool empty = c == '/';
      pos_ = i + (empty ? 2 : 1);
      if (!empty) {
        ++depth_;
        if (options_.check_end_names) open_names_.push_back(name);
      }
      return make_event(empty ? EventKind::EmptyTag : EventKind::StartTag, begin, pos_, name, {},
                        std::span<const Attribute>(attributes_));
    }

    // One attribute: a name, '=', a quoted value.
    const std::size_t attr_begin = i;
    while (i < n && !ends_name(in_[i]) && !forbidden_in_name(in_[i])) ++i;
    const std::string_view attr_name = in_.substr(attr_begin, i - attr_begin);
    std::size_t k = i;
    while (k < n && is_space(in_[k])) ++k;
    if (k >= n) return unclosed();
    const char* fault = nullptr;
    bool step_over_rest = true;  // false when only a bare name was read
    if (attr_name.empty()) {
      fault = "attribute without a name";
    } else if (in_[k] != '=') {
      fault = "attribute without '=' and a value";
      step_over_rest = false;
    } else {
      ++k;
      while (k < n && is_space(in_[k])) ++k;
      if (k >= n) return unclosed();
      const char quote = in_[k];
      if (quote == '"' || quote == '\'') {
        const std::size_t close = in_.find(quote, k + 1);
        if (close == std::string_view::npos) return unclosed();
        i = close + 1;
        if (options_.repeated_attribute == RepeatedAttribute::Fail) {
          bool repeated = false;
          if (attributes_.size() < kLinearRepeatCheck) {
            for (const Attribute& earlier : attributes_) repeated = repeated || earlier.name == attr_name;
          } else {
            if (seen.empty()) {
              for (const Attribute& earlier : attributes_) seen.insert(earlier.name);
            }
            repeated = !seen.insert(attr_name).second;
          }
          if (repeated) return fail("repeated attribute " + std::string(attr_name), attr_begin, false);
        }
        attributes_.push_back(
            Attribute{.name = attr_name, .value = in_.substr(k + 1, close - k - 1), .begin = attr_begin, .end = i});
        continue;
      }
      fault = "attribute value without quotes";
      i = k;
    }
    if (options_.malformed_attribute == MalformedAttribute::Fail) {
      return fail(std::string(fault) + " in tag <" + quoted_name(name) + ">", attr_begin);
    }
    if (step_over_rest && !skip_token()) return unclosed();
  }
}

}  // namespace osprane::xml
