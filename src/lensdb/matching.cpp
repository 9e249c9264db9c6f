// Camera and lens matching by lower-case word and number tokens.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "lensdb/lens_db.h"
#include "lensdb/xml_tree.h"

namespace osprane::lensdb {
namespace {

// A lens needs at least this score to be chosen; a lens on another mount
// than the camera's has its score multiplied by kMountPenalty.
constexpr double kMinLensScore = 0.6;
constexpr double kMountPenalty = 0.8;

enum class CharClass { Digit, Letter, Point, Separator };

CharClass classify(UChar32 c) {
  if (c >= '0' && c <= '9') return CharClass::Digit;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return CharClass::Letter;
  if (c == '.') return CharClass::Point;
  if (c < 0x80) return CharClass::Separator;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return CharClass::Letter;
  const int8_t type = u_charType(c);
  if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return CharClass::Letter;
  return CharClass::Separator;
}

// The full lower-case mapping of one character, without context: up to
// three characters (U+0130 becomes "i" and a combining dot).
int lower_case(UChar32 c, std::array<UChar32, 4>& out) {
  if (c < 0x80) {
    out[0] = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    return 1;
  }
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, c);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || length > 8) {
    out[0] = c;
    return 1;
  }
  int count = 0;
  for (int32_t i = 0; i < length && count < 4;) {
    UChar32 lc;
    U16_NEXT(lowered, i, length, lc);
    out[count++] = lc;
  }
  return count;
}

bool contains(const std::vector<std::string>& list, const std::string& token) {
  return std::ranges::find(list, token) != list.end();
}

bool is_numeric_token(const std::string& token) { return !token.empty() && token[0] >= '0' && token[0] <= '9'; }

// Two makers agree when either is unknown or one's first word is among the
// other's words ("NIKON CORPORATION" and "Nikon").
bool makers_agree(const std::vector<std::string>& photo, const std::vector<std::string>& database) {
  return photo.empty() || database.empty() || contains(photo, database.front()) || contains(database, photo.front());
}

bool mount_fits(const Profile& lens, const Camera& camera) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::any_of(lens.mounts, [&](const std::string& mount) {
    return std::ranges::equal(mount, camera.mount, [&](char a, char b) { return lower(a) == lower(b); });
  });
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  CharClass current_class = CharClass::Separator;
  auto flush = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
    current_class = CharClass::Separator;
  };

  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::array<UChar32, 4> lowered{};
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;  // an invalid sequence separates like any symbol
    const int count = lower_case(c, lowered);
    for (int k = 0; k < count; ++k) {
      const UChar32 lc = lowered[k];
      const CharClass cls = classify(lc);
      switch (cls) {
        case CharClass::Separator:
          flush();
          break;
        case CharClass::Point:
          // A point belongs to a number ("2.8", "1.2.3") and separates
          // anything else.
          if (current_class == CharClass::Digit && !current.empty()) {
            current += '.';
          } else {
            flush();
          }
          break;
        case CharClass::Digit:
        case CharClass::Letter:
          if (!current.empty() && current_class != cls) flush();
          base::append_utf8(current, static_cast<char32_t>(lc));
          current_class = cls;
          break;
      }
    }
  }
  flush();

  // "2.80" and "2.8", "4.0" and "4" name the same number.
  for (std::string& token : out) {
    if (!is_numeric_token(token) || token.find('.') == std::string::npos) continue;
    while (!token.empty() && token.back() == '0') token.pop_back();
    while (!token.empty() && token.back() == '.') token.pop_back();
  }
  std::erase_if(out, [](const std::string& t) { return t.empty(); });
  return out;
}

double name_score(const std::vector<std::string>& name, const std::vector<std::string>& query,
                  const std::vector<std::string>& maker) {
  std::vector<const std::string*> a;
  std::vector<const std::string*> b;
  for (const std::string& t : name) {
    if (!contains(maker, t)) a.push_back(&t);
  }
  for (const std::string& t : query) {
    if (!contains(maker, t)) b.push_back(&t);
  }
  if (a.empty() || b.empty()) return 0.0;
  auto occurs = [](const std::vector<const std::string*>& list, const std::string& token) {
    return std::ranges::any_of(list, [&](const std::string* t) { return *t == token; });
  };
  // Focal lengths and f-numbers must agree exactly, both ways.
  for (const std::string* t : a) {
    if (is_numeric_token(*t) && !occurs(b, *t)) return 0.0;
  }
  for (const std::string* t : b) {
    if (is_numeric_token(*t) && !occurs(a, *t)) return 0.0;
  }
  std::size_t hits = 0;
  for (const std::string* t : a) hits += occurs(b, *t) ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(std::max(a.size(), b.size()));
}

const Camera* LensDb::find_camera(std::string_view maker, std::string_view model) const {
  const std::vector<std::string> photo_model = tokens(model);
  if (photo_model.empty()) return nullptr;
  const std::vector<std::string> photo_maker = tokens(maker);
  for (const Camera& c : cameras) {
    if (tokens(c.model) != photo_model) continue;
    if (makers_agree(photo_maker, tokens(c.maker))) return &c;
  }
  return nullptr;
}

const Profile* LensDb::find_lens(std::optional<std::string_view> maker, std::string_view model,
                                 const Camera* camera) const {
  const std::vector<std::string> query = tokens(model);
  if (query.empty()) return nullptr;
  const std::vector<std::string> photo_maker = maker ? tokens(*maker) : std::vector<std::string>{};
  const Profile* best = nullptr;
  double best_score = 0.0;
  for (const Profile& lens : profiles) {
    const std::vector<std::string> lens_maker = tokens(lens.maker);
    if (!photo_maker.empty() && !lens_maker.empty() && !makers_agree(photo_maker, lens_maker)) continue;
    double score = 0.0;
    for (const std::string& name : lens.models) score = std::max(score, name_score(tokens(name), query, lens_maker));
    if (camera && !lens.mounts.empty() && !mount_fits(lens, *camera)) score *= kMountPenalty;
    if (score >= kMinLensScore && (!best || score > best_score)) {
      best = &lens;
      best_score = score;
    }
  }
  return best;
}

}  // namespace osprane::lensdb
