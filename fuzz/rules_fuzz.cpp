// Smart-album rule sets and browse filters from outside text: the text,
// parsed-content and value-tree readers must agree, an accepted record must
// write and read back unchanged, and validation, description and
// evaluation (with smart albums that name each other) must never crash.
// The first byte picks the record: even a rule set, odd a filter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/query.h"
#include "catalog/rule_dates.h"
#include "catalog/rules.h"
#include "json/codec.h"
#include "json/value.h"

namespace {

using namespace osprane;
using namespace osprane::catalog;

template <class T>
std::optional<T> read_agreeing(std::string_view text) {
  auto from_text = json::from_text<T>(text);
  auto content = json::parse_content(text);
  if (!content) {
    if (from_text) std::abort();  // the record reader took what the parser refused
    return std::nullopt;
  }
  auto from_content = json::from_content<T>(*content);
  if (from_content.has_value() != from_text.has_value()) std::abort();
  if (auto tree = json::parse(text)) {
    // A value tree keeps one member per name, so it may take a text whose
    // repeated key the text reader refuses; never the other way round.
    auto from_tree = json::from_value<T>(*tree);
    if (from_text && !from_tree) std::abort();
    if (from_text && !(*from_tree == *from_text)) std::abort();
  }
  if (!from_text) return std::nullopt;
  if (!(*from_content == *from_text)) std::abort();
  const std::string written = json::to_text(*from_text);
  auto again = json::from_text<T>(written);
  if (!again || json::to_text(*again) != written) std::abort();
  return std::move(*from_text);
}

// Three photos and three albums: a plain one, a folder, and smart album 3
// that names the album under test; the fuzzed filter becomes album 4.
CatalogData base_data() {
  CatalogData data;
  for (PhotoId id = 1; id <= 3; ++id) {
    Photo p = Photo::make(id, model::Source::file("/lib/" + std::to_string(id) + "-HDR.jpg"), "x.jpg", "JPEG",
                          4000, 3000 + 500 * id, "2024-06-01T09:00:00");
    p.rating = static_cast<std::uint8_t>(id);
    p.captured = id == 3 ? std::optional<std::string>() : "2024-05-0" + std::to_string(id);
    p.meta.keywords = {"Places|Paris", ""};
    p.meta.aperture = 2.8f;
    p.meta.shutter = "1/250";
    p.deleted = id == 2;
    p.label = model::ColorLabel::Red;
    data.photos.emplace(id, model::PhotoPtr::make(p));
  }
  data.albums[1].id = 1;
  data.albums[1].photos = {1, 2};
  data.albums[2].id = 2;
  data.albums[2].folder = true;
  data.albums[3].id = 3;
  query::Filter names_four;
  names_four.rule_set = rules::RuleSet{rules::Match::Any, {rules::FieldRule{"album", "isNot", json::Value(4)}}};
  data.albums[3].smart = names_four;
  data.label_names[model::ColorLabel::Green] = "Client";
  return data;
}

void exercise(const query::Filter& filter) {
  CatalogData data = base_data();
  data.albums[4].id = 4;
  data.albums[4].name = "fuzzed";
  data.albums[4].smart = filter;
  const Catalog catalog(std::move(data));
  (void)filter.describe_with(&catalog);
  (void)filter.depends_on_now();
  (void)filter.albums_tested();
  (void)catalog.smart_album_problems(4);
  (void)catalog.album_reaches(4, 3);
  const rules::NowScope moment("2024-06-02T00:00:00");
  const query::Prepared prepared = filter.prepare();
  for (const auto& [id, p] : catalog.photos()) {
    (void)filter.matches_in(*p, catalog, prepared);
    (void)catalog.album_contains(4, *p);
    (void)catalog.album_contains(3, *p);
    if (rules::smart_albums_evaluating() != 0 || rules::smart_answers_held() != 0) std::abort();
  }
  (void)catalog.album_count(4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto set = read_agreeing<rules::RuleSet>(text);
    if (!set) return 0;
    rules::RuleSet upgraded = *set;
    upgraded.upgrade();
    query::Filter filter;
    filter.rule_set = std::move(upgraded);
    exercise(filter);
  } else {
    auto filter = read_agreeing<query::Filter>(text);
    if (!filter) return 0;
    exercise(*filter);
  }
  return 0;
}
