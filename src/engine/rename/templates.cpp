#include "engine/rename/templates.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/text.h"

namespace osprane::engine::rename {

namespace {

using catalog::model::Photo;

// Template texts and photo fields may come from other programs; every
// function below works on valid UTF-8.
std::string valid(std::string_view text) {
  return base::is_valid_utf8(text) ? std::string(text) : base::utf8_lossy(text);
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters [begin, begin + count) of a date-time text, or "00" when the
// text is too short or the cut would split a multi-byte character.
std::string date_field(std::string_view text, std::size_t begin, std::size_t count) {
  const std::size_t end = begin + count;
  if (end > text.size()) return "00";
  if (is_continuation(static_cast<unsigned char>(text[begin]))) return "00";
  if (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) return "00";
  return std::string(text.substr(begin, count));
}

std::string format_date(std::string_view format, std::string_view when) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += '%';
      break;
    }
    const char d = format[++i];
    switch (d) {
      case 'Y': out += date_field(when, 0, 4); break;
      case 'y': out += date_field(when, 2, 2); break;
      case 'm': out += date_field(when, 5, 2); break;
      case 'd': out += date_field(when, 8, 2); break;
      case 'H': out += date_field(when, 11, 2); break;
      case 'M': out += date_field(when, 14, 2); break;
      case 'S': out += date_field(when, 17, 2); break;
      case '%': out += '%'; break;
      default:
        // The "%" and the character after it, which may be the first byte
        // of a multi-byte character whose rest follows as plain text.
        out += '%';
        out += d;
        break;
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_width(std::string_view argument) {
  if (!argument.empty() && argument.front() == '+') argument.remove_prefix(1);
  if (argument.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
  if (ec != std::errc() || end != argument.data() + argument.size()) return std::nullopt;
  return value;
}

std::string format_seq(std::uint64_t seq, std::uint64_t width) {
  std::string digits = std::to_string(seq);
  const std::uint64_t w = std::min(width, kMaxSeqWidth);
  if (digits.size() < w) digits.insert(0, w - digits.size(), '0');
  return digits;
}

std::string trailing_digits(std::string_view stem) {
  std::size_t i = stem.size();
  while (i > 0 && stem[i - 1] >= '0' && stem[i - 1] <= '9') --i;
  return std::string(stem.substr(i));
}

// The last component of the parent of a file path.
std::string parent_folder_name(const Photo& photo) {
  const std::string* path = photo.source.path();
  if (!path) return {};
  std::string_view p = *path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = p.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  const auto before = parent.rfind('/');
  std::string_view name = before == std::string_view::npos ? parent : parent.substr(before + 1);
  if (name == "." || name == "..") return {};
  return valid(name);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> builtin_token(std::string_view name, std::optional<std::string_view> argument,
                                         const Photo& photo, std::string_view stem, std::string_view ext,
                                         std::uint64_t seq, std::uint64_t width) {
  if (name == "name" || name == "filename") return valid(stem);
  if (name == "ext") return valid(ext);
  if (name == "num") return trailing_digits(stem);
  if (name == "seq" || name == "n") {
    std::uint64_t w = width;
    if (argument) {
      if (auto parsed = parse_width(*argument)) w = *parsed;
    }
    return format_seq(seq, w);
  }
  if (name == "date") {
    const std::string& when = photo.captured ? *photo.captured : photo.imported;
    if (!argument) return format_date("%Y%m%d", when);
    return format_date(*argument, when);
  }
  if (name == "folder") return parent_folder_name(photo);
  if (name == "camera") return photo.meta.camera;
  if (name == "lens") return photo.meta.lens;
  if (name == "iso") return photo.meta.iso ? std::to_string(*photo.meta.iso) : std::string();
  if (name == "rating") return std::to_string(photo.rating);
  if (name == "title") return photo.meta.title;
  if (name == "creator") return photo.meta.creator;
  return std::nullopt;
}

// The next code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - i);
  char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

bool replaced_in_names(char32_t cp) {
  switch (cp) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
  }
}

std::string_view strip_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_separators(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string expand_tokens_with(std::string_view raw_template, const Photo& photo, std::uint64_t seq,
                               std::uint64_t width, const TokenHook& hook) {
  const std::string tmpl = valid(raw_template);
  const auto [stem, ext] = split_name(photo.file_name);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto open = tmpl.find('{', pos);
    if (open == std::string::npos) {
      out.append(tmpl, pos);
      break;
    }
    out.append(tmpl, pos, open - pos);
    const auto close = tmpl.find('}', open + 1);
    if (close == std::string::npos) {
      out.append(tmpl, open);
      break;
    }
    const std::string_view raw = std::string_view(tmpl).substr(open + 1, close - open - 1);
    const auto colon = raw.find(':');
    const std::string_view name_part = colon == std::string_view::npos ? raw : raw.substr(0, colon);
    const std::string name = lower_ascii(base::trim_white_space(name_part));
    std::optional<std::string_view> argument;
    if (colon != std::string_view::npos) argument = raw.substr(colon + 1);
    std::optional<std::string> text;
    if (hook) text = hook(name, argument, raw);
    if (!text) text = builtin_token(name, argument, photo, stem, ext, seq, width);
    if (text) {
      out += *text;
    } else {
      out += '{';
      out += raw;
      out += '}';
    }
    pos = close + 1;
  }
  return out;
}

std::string expand_tokens(std::string_view tmpl, const Photo& photo, std::uint64_t seq, std::uint64_t width) {
  return expand_tokens_with(tmpl, photo, seq, width, nullptr);
}

std::string sanitize(std::string_view raw) {
  const std::string text = valid(raw);
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    if (replaced_in_names(cp)) {
      replaced += '-';
    } else {
      replaced.append(text, start, i - start);
    }
  }
  std::string_view view = base::trim_white_space(replaced);
  view = strip_dots(view);
  view = base::trim_white_space(view);
  return std::string(view);
}

std::string expand(std::string_view tmpl, const Photo& photo, std::uint64_t seq) {
  const auto [stem, ext] = split_name(photo.file_name);
  std::string body = sanitize(expand_tokens(tmpl, photo, seq, 1));
  if (body.empty()) body = sanitize(stem);
  if (body.empty()) body = "photo";
  if (ext.empty()) return body;
  return body + "." + std::string(ext);
}

std::vector<std::string> expand_folder(std::string_view raw_template, const Photo& photo, std::uint64_t seq) {
  const std::string tmpl = valid(raw_template);
  std::vector<std::string> folders;
  for (std::string_view part : split_separators(tmpl)) {
    part = base::trim_white_space(part);
    if (part.empty() || part == "." || part == "..") continue;
    std::string name = sanitize(expand_tokens(part, photo, seq, 1));
    if (name.empty()) name = "unknown";
    folders.push_back(std::move(name));
  }
  return folders;
}

std::optional<std::string> folder_template_error(std::string_view raw_template) {
  const std::string valid_template = valid(raw_template);
  const std::string_view tmpl = base::trim_white_space(valid_template);
  if (tmpl.empty()) return "the folder template is empty";
  const char first = tmpl.front();
  const bool drive = tmpl.size() >= 2 && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) &&
                     tmpl[1] == ':';
  if (first == '/' || first == '\\' || first == '~' || drive) {
    return "the folder template must be relative to the destination (no leading /, \\, ~ or drive)";
  }
  for (std::string_view part : split_separators(tmpl)) {
    part = base::trim_white_space(part);
    if (part == "." || part == "..") return "the folder template may not contain . or .. folders";
  }
  return std::nullopt;
}

std::vector<std::string> unknown_tokens(std::string_view raw_template) {
  const std::string tmpl = valid(raw_template);
  const Photo sample = sample_photo();
  std::vector<std::string> unknown;
  std::size_t pos = 0;
  while (true) {
    const auto open = tmpl.find('{', pos);
    if (open == std::string::npos) break;
    const auto close = tmpl.find('}', open + 1);
    if (close == std::string::npos) break;
    const std::string token = tmpl.substr(open, close - open + 1);
    if (expand_tokens(token, sample, 1, 1) == token &&
        std::find(unknown.begin(), unknown.end(), token) == unknown.end()) {
      unknown.push_back(token);
    }
    pos = close + 1;
  }
  return unknown;
}

Photo sample_photo() {
  Photo photo = Photo::make(0, catalog::model::Source::file("/Card/DCIM/IMG_0042.CR3"), "IMG_0042.CR3", "CR3", 6000,
                            4000, "2026-01-20T10:00:00");
  photo.captured = "2026-01-14T05:58:48";
  photo.rating = 4;
  photo.meta.camera = "Canon EOS R5";
  photo.meta.lens = "RF24-70mm F2.8";
  photo.meta.iso = 400;
  photo.meta.title = "Harbour";
  photo.meta.creator = "Ona Ruv";
  return photo;
}

std::string token_example(std::string_view tmpl) { return expand_tokens(tmpl, sample_photo(), 1, 1); }

const std::vector<TokenHelp>& token_help() {
  static const std::vector<TokenHelp> rows = {
      {"{name}", {"{filename}"}, "Original file name without its extension"},
      {"{num}", {}, "The number at the end of the original name (IMG_0042 → 0042)"},
      {"{seq}", {"{n}"}, "Sequence number, counting from the start number"},
      {"{seq:3}", {"{n:3}"}, "Sequence number zero-padded to N digits (1–9)"},
      {"{date}", {}, "Capture date as YYYYMMDD"},
      {"{date:%Y%m%d_%H%M%S}", {}, "Capture date and time in your own format (directives below)"},
      {"{folder}", {}, "Name of the folder the original is in"},
      {"{camera}", {}, "Camera make and model"},
      {"{lens}", {}, "Lens"},
      {"{iso}", {}, "ISO speed"},
      {"{rating}", {}, "Star rating (0–5)"},
      {"{title}", {}, "Title metadata"},
      {"{creator}", {}, "Creator metadata"},
      {"{ext}", {}, "Original extension without the dot"},
  };
  return rows;
}

json::Value token_help_json() {
  json::Value tokens = json::Value::array();
  for (const TokenHelp& row : token_help()) {
    json::Value aliases = json::Value::array();
    for (std::string_view alias : row.aliases) aliases.push_back(alias);
    json::Value item = json::Value::object();
    item.insert("aliases", std::move(aliases));
    item.insert("example", token_example(row.tag));
    item.insert("meaning", row.meaning);
    item.insert("tag", row.tag);
    tokens.push_back(std::move(item));
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kDirectives = {{
      {"%Y", "year, 4 digits"},
      {"%y", "year, 2 digits"},
      {"%m", "month 01–12"},
      {"%d", "day 01–31"},
      {"%H", "hour 00–23"},
      {"%M", "minute"},
      {"%S", "second"},
      {"%%", "a literal %"},
  }};
  json::Value directives = json::Value::array();
  for (const auto& [directive, meaning] : kDirectives) {
    json::Value item = json::Value::object();
    item.insert("directive", directive);
    item.insert("meaning", meaning);
    directives.push_back(std::move(item));
  }
  json::Value notes = json::Value::array();
  notes.push_back("The original extension is always added; {ext} only puts it inside the name as well.");
  notes.push_back("A blank template keeps the original names.");
  notes.push_back("{date} is the capture time; a photo without one uses the time it was imported.");
  notes.push_back(
      "Missing metadata ({camera}, {title}…) leaves an empty gap; a name that comes out empty keeps the original "
      "name.");
  notes.push_back("Unknown tags stay as typed — check the preview for a {typo}.");
  notes.push_back(
      "Characters not allowed in file names (/ \\ : * ? \" < > |) become -; an existing name gets -1, -2….");
  json::Value out = json::Value::object();
  out.insert("dateDirectives", std::move(directives));
  out.insert("notes", std::move(notes));
  out.insert("sample", "IMG_0042.CR3, captured 2026-01-14 05:58:48");
  out.insert("tokens", std::move(tokens));
  return out;
}

}  // namespace osprane::engine::rename
