#include "engine/interchange/plist.h"

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/text.h"
#include "json/format.h"

namespace osprane::engine::preset_luminar {

bool operator==(const Plist::Dict& a, const Plist::Dict& b) { return a.pairs == b.pairs; }
bool operator==(const Plist::Array& a, const Plist::Array& b) { return a.items == b.items; }
bool operator==(const Plist& a, const Plist& b) { return a.value == b.value; }

std::optional<double> Plist::num() const {
  if (const double* n = std::get_if<double>(&value)) return *n;
  return std::nullopt;
}

const Plist* Plist::get(std::string_view key) const {
  const Dict* dict = as_dict();
  if (dict == nullptr) return nullptr;
  for (const PlistPair& pair : dict->pairs) {
    if (pair.key == key) return &pair.value;
  }
  return nullptr;
}

std::optional<std::vector<double>> Plist::numbers() const {
  const Array* array = as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<double> out;
  out.reserve(array->items.size());
  for (const Plist& item : array->items) {
    const auto n = item.num();
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

namespace {

bool plist_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct PlistTag {
  std::string name;
  bool closing = false;
  bool self_closing = false;
};

// Only the number forms a property list writes; from_chars has no "+"
// sign and no "inf"/"nan" words of its own.
std::optional<double> plist_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double x = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (text.empty() || ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc{}) return std::nullopt;
  return x;
}

// A character reference's code point: digits in the base, an optional "+".
std::optional<char32_t> plist_reference(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t code = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(code);
}

std::string plist_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out.append(raw.substr(amp));
      break;
    }
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    std::optional<char32_t> code;
    if (name == "lt") code = U'<';
    else if (name == "gt") code = U'>';
    else if (name == "amp") code = U'&';
    else if (name == "quot") code = U'"';
    else if (name == "apos") code = U'\'';
    else if (name.starts_with("#x") || name.starts_with("#X")) code = plist_reference(name.substr(2), 16);
    else if (name.starts_with("#")) code = plist_reference(name.substr(1), 10);
    if (code) {
      base::append_utf8(out, *code);
      i = semi + 1;
    } else {
      out.push_back('&');
      i = amp + 1;
    }
  }
  return out;
}

class PlistParser {
 public:
  explicit PlistParser(std::string_view text, std::size_t start) : text_(text), pos_(start) {}

  std::expected<Plist, std::string> value() {
    if (depth_ >= kPlistMaxDepth) {
      skip();
      return fail("nested too deeply");
    }
    ++depth_;
    auto result = value_inner();
    --depth_;
    return result;
  }

 private:
  std::unexpected<std::string> fail(std::string_view message) const {
    return std::unexpected(base::format("property list: {} at byte {}", message, pos_));
  }

  void skip() {
    for (;;) {
      while (pos_ < text_.size() && plist_is_space(text_[pos_])) ++pos_;
      if (text_.size() - pos_ < 2) return;
      const std::string_view rest = text_.substr(pos_);
      std::string_view terminator;
      if (rest.starts_with("<?")) terminator = "?>";
      else if (rest.starts_with("<!--")) terminator = "-->";
      else if (rest.starts_with("<!")) terminator = ">";
      else return;
      const std::size_t end = text_.find(terminator, pos_ + 2);
      pos_ = end == std::string_view::npos ? text_.size() : end + terminator.size();
    }
  }

  std::expected<PlistTag, std::string> tag() {
    skip();
    if (pos_ >= text_.size() || text_[pos_] != '<') return fail("expected a tag");
    const std::size_t close = text_.find('>', pos_);
    if (close == std::string_view::npos) return fail("unterminated tag");
    std::string_view body = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    PlistTag t;
    t.closing = body.starts_with('/');
    t.self_closing = body.ends_with('/');
    while (body.starts_with('/')) body.remove_prefix(1);
    while (body.ends_with('/')) body.remove_suffix(1);
    std::size_t cut = 0;
    while (cut < body.size() && !plist_is_space(body[cut])) ++cut;
    t.name = std::string(body.substr(0, cut));
    return t;
  }

  bool peek_close(std::string_view name) {
    skip();
    const std::string close = base::format("</{}>", name);
    if (text_.substr(pos_).starts_with(close)) {
      pos_ += close.size();
      return true;
    }
    return false;
  }

  std::expected<std::string, std::string> text(std::string_view name) {
    const std::string close = base::format("</{}>", name);
    const std::size_t end = text_.find(close, pos_);
    if (end == std::string_view::npos) return fail(base::format("missing {}", close));
    const std::string_view raw = text_.substr(pos_, end - pos_);
    pos_ = end + close.size();
    return plist_decode(raw);
  }

  std::expected<Plist, std::string> value_inner() {
    auto t = tag();
    if (!t) return std::unexpected(std::move(t.error()));
    if (t->closing) return fail(base::format("unexpected </{}>", t->name));
    const std::string& name = t->name;
    if (name == "plist") {
      if (t->self_closing) return Plist{Plist::Dict{}};
      auto inner = value();
      if (!inner) return inner;
      peek_close("plist");
      return inner;
    }
    if (name == "dict") {
      Plist::Dict dict;
      if (t->self_closing) return Plist{std::move(dict)};
      while (!peek_close("dict")) {
        auto key_tag = tag();
        if (!key_tag) return std::unexpected(std::move(key_tag.error()));
        if (key_tag->closing || key_tag->name != "key") return fail("expected <key>");
        std::string key;
        if (!key_tag->self_closing) {
          auto key_text = text("key");
          if (!key_text) return std::unexpected(std::move(key_text.error()));
          key = std::move(*key_text);
        }
        auto item = value();
        if (!item) return item;
        dict.pairs.push_back(PlistPair{std::move(key), std::move(*item)});
      }
      return Plist{std::move(dict)};
    }
    if (name == "array") {
      Plist::Array array;
      if (t->self_closing) return Plist{std::move(array)};
      while (!peek_close("array")) {
        auto item = value();
        if (!item) return item;
        array.items.push_back(std::move(*item));
      }
      return Plist{std::move(array)};
    }
    if (name == "string" || name == "date") {
      if (t->self_closing) return Plist{std::string()};
      auto content = text(name);
      if (!content) return std::unexpected(std::move(content.error()));
      return Plist{std::move(*content)};
    }
    if (name == "integer" || name == "real") {
      std::string content;
      if (!t->self_closing) {
        auto read = text(name);
        if (!read) return std::unexpected(std::move(read.error()));
        content = std::move(*read);
      }
      const std::string_view trimmed = base::is_valid_utf8(content) ? base::trim_white_space(content)
                                                                    : std::string_view(content);
      if (auto x = plist_number(trimmed)) return Plist{*x};
      std::string quoted;
      json::append_debug_string(quoted, trimmed);
      return std::unexpected("property list: bad number " + quoted);
    }
    if (name == "true" || name == "false") {
      if (!t->self_closing) {
        auto ignored = text(name);
        if (!ignored) return std::unexpected(std::move(ignored.error()));
      }
      return Plist{name == "true"};
    }
    if (name == "data") {
      if (!t->self_closing) {
        auto ignored = text(name);
        if (!ignored) return std::unexpected(std::move(ignored.error()));
      }
      return Plist{Plist::Data{}};
    }
    return fail(base::format("unknown element <{}>", name));
  }

  std::string_view text_;
  std::size_t pos_;
  int depth_ = 0;
};

}  // namespace

std::expected<Plist, std::string> parse_plist(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (raw.size() >= 6 && raw.starts_with("bplist")) {
    return std::unexpected(std::string("binary property lists are not supported"));
  }
  const std::string text = base::utf8_lossy(raw);
  std::size_t start = 0;
  while (std::string_view(text).substr(start).starts_with("\xEF\xBB\xBF")) start += 3;
  return PlistParser(text, start).value();
}

}  // namespace osprane::engine::preset_luminar
