// The parameters of library.import are outside input (the control channel,
// journals, the watched-folder import): reading them, parsing an
// organisation and expanding its folders for a photo must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/model/photo.h"
#include "engine/cmd/library_import.h"
#include "engine/import/options.h"
#include "engine/session.h"
#include "json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace osprane;
  static engine::Session* session = new engine::Session();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The text itself as an organisation, for a photo with and without a
  // capture time taken from the text.
  if (auto organize = engine::import::Organize::parse(text)) {
    auto photo = catalog::model::Photo::make(1, catalog::model::Source::file("/x/IMG_1.JPG"), "IMG_1.JPG", "JPEG",
                                             10, 10, "2026-03-01T10:00:00");
    (void)organize->folders(photo);
    photo.captured = std::string(text.substr(0, 40));
    (void)organize->folders(photo);
    (void)engine::import::Organize{engine::import::Organize::Kind::ByDate, {}}.folders(photo);
  }
  auto params = json::parse(text);
  if (!params) return 0;
  auto request = engine::cmd::import_params(*session, *params);
  if (request) {
    auto photo = catalog::model::Photo::make(1, catalog::model::Source::file("/x/a.jpg"), "a.jpg", "JPEG", 1, 1,
                                             "2026-03-01T10:00:00");
    (void)request->options.organize.folders(photo);
  }
  return 0;
}
