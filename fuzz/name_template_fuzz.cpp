// Name templates from any bytes: the file names and folder names they make
// are always one safe component each, never empty, "." or "..", and never
// hold a separator or a control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "engine/rename/templates.h"

namespace {

using osprane::engine::rename::Photo;

// Splits the input at the first three 0xFF bytes.
std::string_view take(std::string_view& rest) {
  const auto cut = rest.find('\xFF');
  std::string_view part = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return part;
}

// The code points U+0000-U+001F and U+007F-U+009F.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

void check_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || has_control(name) || !osprane::base::is_valid_utf8(name)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::uint64_t seq = rest.empty() ? 0 : static_cast<unsigned char>(rest.front()) * 977u;
  if (!rest.empty()) rest.remove_prefix(1);
  const std::string tmpl(take(rest));
  // A name as it can be on disk: no separator, no NUL, valid text.
  std::string file_name = osprane::base::utf8_lossy(take(rest));
  for (char& c : file_name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (file_name.empty()) file_name = "x";
  const std::string meta = osprane::base::utf8_lossy(take(rest));

  Photo photo = Photo::make(1, osprane::catalog::model::Source::file("/in/" + meta + "/" + file_name), file_name,
                            "JPEG", 1, 1, std::string(rest));
  photo.meta.camera = meta;
  photo.meta.title = meta;
  if (meta.size() % 2 == 1) photo.captured = meta;

  const std::string name = osprane::engine::rename::expand(tmpl, photo, seq);
  const auto [stem, ext] = osprane::engine::rename::split_name(photo.file_name);
  // The body is ours; the extension is the original's, kept as it was.
  std::string_view body = name;
  if (!ext.empty()) {
    if (name.size() < ext.size() + 1 || name.substr(name.size() - ext.size() - 1) != "." + std::string(ext)) {
      std::abort();
    }
    body = std::string_view(name).substr(0, name.size() - ext.size() - 1);
  }
  check_component(body);
  if (name.find('/') != std::string::npos) std::abort();

  for (const std::string& folder : osprane::engine::rename::expand_folder(tmpl, photo, seq)) check_component(folder);
  (void)osprane::engine::rename::folder_template_error(tmpl);
  (void)osprane::engine::rename::unknown_tokens(tmpl);
  return 0;
}
