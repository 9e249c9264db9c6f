// Change records of every kind made from a stream of numbers (a seeded
// generator in tests and benchmarks, the input bytes in fuzz targets),
// aimed at the records a catalog holds so that most of them apply and some
// are refused. Header-only so that fuzz targets and benchmarks use it too.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"

namespace osprane::catalog::testing {

class OpSource {
 public:
  // `next` gives numbers; only their low bits are used.
  explicit OpSource(std::function<std::uint32_t()> next) : next_(std::move(next)) {}

  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next_() % n; }
  bool chance(std::uint32_t one_in) { return below(one_in) == 0; }

  // One record of the given kind index (0..35), or of a random kind.
  Op make(const Catalog& c, int depth = 0) { return make_kind(c, below(static_cast<std::uint32_t>(kOpKinds)), depth); }

  Op make_kind(const Catalog& c, std::uint32_t kind, int depth) {
    using namespace ops;
    const PhotoId pid = photo_id(c);
    switch (kind) {
      case 0: return AddPhoto{model::PhotoPtr::make(photo(fresh(c.data().next_photo, c.photos())))};
      case 1: return RemovePhoto{unstacked_photo(c)};
      case 2: return SetRating{pid, static_cast<std::uint8_t>(below(7))};
      case 3: return SetFlag{pid, static_cast<model::Flag>(below(3))};
      case 4: return SetLabel{pid, label()};
      case 5: return SetDevelop{pid, settings(), "Exposure", chance(2) ? std::optional<std::string>("2026-01-02T03:04:05") : std::nullopt};
      case 6: return SetMeta{pid, meta()};
      case 7: return SetDeleted{pid, chance(2)};
      case 8: return SetLocal{pid, chance(2)};
      case 9: return SetVersions{pid, versions()};
      case 10: return SetHistory{pid, history()};
      case 11: return PushHistory{pid, model::HistoryStep{"Step " + std::to_string(below(9)), settings()}};
      case 12: return SetHistoryCursor{pid, chance(3) ? std::nullopt : std::optional<std::uint64_t>(below(4))};
      case 13: return AddAlbum{album(c)};
      case 14: return RemoveAlbum{album_id(c)};
      case 15: return RenameAlbum{album_id(c), chance(4) ? "" : "Album " + std::to_string(below(50))};
      case 16: return MoveAlbum{album_id(c), chance(3) ? std::nullopt : std::optional<AlbumId>(album_id(c))};
      case 17: return SetAlbumOrder{album_id(c), chance(2) ? std::nullopt : std::optional<std::uint32_t>(below(5))};
      case 18: return SetAlbumPhotos{album_id(c), photo_list(c, below(4))};
      case 19: return SetAlbumCover{album_id(c), chance(2) ? std::nullopt : std::optional<PhotoId>(pid)};
      case 20: return SetAlbumRules{album_id(c), filter(c)};
      case 21: return AddStack{Stack{fresh(c.data().next_stack, c.stacks()), photo_list(c, 1 + below(4)), chance(2)}};
      case 22: return RemoveStack{stack_id(c)};
      case 23: return SetStack{stack_id(c), photo_list(c, 1 + below(4)), chance(2)};
      case 24: return SetCaptured{pid, captured()};
      case 25: return SetAnalysis{pid, analysis()};
      case 26: return SetFile{pid, chance(5) ? "   " : "file" + std::to_string(below(9)) + ".jpg", source()};
      case 27: return Relink{pid, "moved.nef", source(), chance(2) ? std::optional<std::string>("NEF") : std::nullopt};
      case 28: return SetContent{pid, below(9000), below(9000), below(1u << 30),
                                 chance(2) ? std::optional<std::string>("0123456789abcdef0123456789abcdef") : std::nullopt,
                                 chance(3) ? std::optional<std::string>("no decoder") : std::nullopt,
                                 chance(3) ? "0.8.0" : ""};
      case 29: return SetEmbeddedLens{pid, chance(2) ? std::nullopt : std::optional<model::Box<develop::settings::EmbeddedLens>>(develop::settings::EmbeddedLens{})};
      case 30: return SetAsShotWb{pid, wb()};
      case 31: return SetLabelName{static_cast<model::ColorLabel>(below(5)), label_name()};
      case 32: return SetBrowsed{pick({"/Users/ann/Pictures", "/Users/ann//Pictures/", "C:\\Photos", "rel/a"}),
                                 chance(2) ? std::optional<std::string>("2026-09-28T09:30:00") : std::nullopt};
      case 33: return SetKeyword{pick({"Travel|Italy", " travel | italy ", "Places|France|Paris", " | "}),
                                 chance(2) ? std::optional<keywords::KeywordInfo>(keyword_info()) : std::nullopt};
      case 34: return SetFolderRecord{pick({"/Volumes/Card/DCIM", "C:/Photos/", "relative/folder"}),
                                      chance(2) ? std::optional<folders::FolderRecord>(folders::FolderRecord{label()}) : std::nullopt};
      default: {
        Batch batch;
        const std::uint32_t n = depth >= 3 ? 0 : below(4);
        for (std::uint32_t i = 0; i < n; ++i) batch.ops.push_back(make(c, depth + 1));
        return batch;
      }
    }
  }

  // A photo with finite numbers, or now and then a damaged one.
  model::Photo photo(PhotoId id) {
    model::Photo p = model::Photo::make(id, source(), "IMG_" + std::to_string(id) + ".JPG", "JPEG", 6000, 4000,
                                        "2026-09-28T09:30:00");
    p.rating = static_cast<std::uint8_t>(below(6));
    p.captured = chance(3) ? std::nullopt : std::optional<std::string>("2024-02-29T13:45:00");
    p.meta = meta();
    p.local = chance(4);
    if (chance(3)) p.duration = chance(8) ? std::numeric_limits<double>::quiet_NaN() : 12.5;
    if (chance(3)) p.as_shot_wb = std::pair{5200.0, 3.0};
    return p;
  }

 private:
  template <class Map>
  std::uint64_t fresh(std::uint64_t counter, const Map& map) {
    if (!map.empty() && chance(10)) return map.begin()->first;  // taken: refused
    return std::max<std::uint64_t>(counter, 1) + below(3);
  }
  PhotoId photo_id(const Catalog& c) { return pick_key(c.photos(), 1); }
  AlbumId album_id(const Catalog& c) { return pick_key(c.albums(), 1); }
  StackId stack_id(const Catalog& c) { return pick_key(c.stacks(), 1); }
  template <class Map>
  std::uint64_t pick_key(const Map& map, std::uint64_t otherwise) {
    if (map.empty() || chance(12)) return otherwise + below(1000);
    auto it = map.begin();
    std::advance(it, below(static_cast<std::uint32_t>(std::min<std::size_t>(map.size(), 64))));
    return it->first;
  }
  // Photos that no stack lists: the delete planner takes photos out of their
  // stacks before it removes them, and the stack records' inverses rely on it.
  PhotoId unstacked_photo(const Catalog& c) {
    for (int tries = 0; tries < 4; ++tries) {
      const PhotoId id = photo_id(c);
      if (!c.stack_id_of(id)) return id;
    }
    return 999999;
  }
  std::vector<PhotoId> photo_list(const Catalog& c, std::uint32_t n) {
    std::vector<PhotoId> ids;
    for (std::uint32_t i = 0; i < n; ++i) ids.push_back(photo_id(c));
    return ids;
  }
  std::optional<model::ColorLabel> label() {
    if (chance(3)) return std::nullopt;
    return static_cast<model::ColorLabel>(below(5));
  }
  std::optional<std::string> label_name() {
    switch (below(4)) {
      case 0: return std::nullopt;
      case 1: return "  ";
      case 2: return " Client Picks ";
      default: return "Urgent";
    }
  }
  std::string pick(std::initializer_list<const char*> texts) {
    auto it = texts.begin();
    std::advance(it, below(static_cast<std::uint32_t>(texts.size())));
    return *it;
  }
  model::Source source() {
    if (chance(4)) return model::Source::demo(below(24));
    return model::Source::file("/Users/ann/Pictures/" + std::to_string(below(5)) + "/IMG.JPG");
  }
  model::SharedSettings settings() {
    auto s = develop::settings::DevelopSettings::defaults();
    s.light.exposure = static_cast<double>(below(40)) / 10.0;
    if (chance(25)) s.light.contrast = std::numeric_limits<double>::infinity();
    return develop::settings::share(std::move(s));
  }
  model::Meta meta() {
    model::Meta m;
    m.camera = chance(2) ? "Canon EOS R5" : "";
    if (chance(3)) m.keywords = {"Tree", "Sky"};
    if (chance(3)) m.aperture = 2.8f;
    if (chance(4)) m.gps = std::pair{48.85, chance(10) ? std::numeric_limits<double>::quiet_NaN() : 2.35};
    return m;
  }
  std::vector<model::Version> versions() {
    std::vector<model::Version> v;
    for (std::uint32_t i = below(3); i > 0; --i) v.push_back({"Version " + std::to_string(i), "2026-01-01T00:00:00", settings(), chance(2)});
    return v;
  }
  std::vector<model::HistoryStep> history() {
    std::vector<model::HistoryStep> h;
    for (std::uint32_t i = below(4); i > 0; --i) h.push_back({"Step", settings()});
    return h;
  }
  std::optional<std::string> captured() {
    switch (below(4)) {
      case 0: return std::nullopt;
      case 1: return "not a date";
      default: return "2024-02-29T13:45:" + std::to_string(10 + below(50));
    }
  }
  std::optional<model::Analysis> analysis() {
    if (chance(3)) return std::nullopt;
    return model::Analysis{chance(10) ? std::numeric_limits<float>::infinity() : static_cast<float>(below(100)), 0.5f,
                           chance(2) ? std::optional<std::uint32_t>(below(5)) : std::nullopt, chance(2)};
  }
  std::optional<std::pair<double, double>> wb() {
    if (chance(3)) return std::nullopt;
    return std::pair{chance(6) ? std::numeric_limits<double>::infinity() : 5000.0 + below(2000), 1.0};
  }
  keywords::KeywordInfo keyword_info() {
    keywords::KeywordInfo info;
    info.person = chance(2);
    if (chance(2)) info.synonyms = {"Italia"};
    return info;
  }
  query::Filter filter(const Catalog& c) {
    query::Filter f;
    f.rating = static_cast<std::uint8_t>(below(6));
    if (chance(5)) f.deleted = true;
    if (chance(3)) f.album = album_id(c);
    if (chance(3)) {
      rules::RuleSet set;
      set.rules.push_back(rules::FieldRule{"rating", "gte", json::Value(std::uint64_t{3})});
      f.rule_set = std::move(set);
    }
    return f;
  }
  model::Album album(const Catalog& c) {
    model::Album a;
    a.id = fresh(c.data().next_album, c.albums());
    a.name = "Album " + std::to_string(a.id);
    a.folder = chance(3);
    if (chance(2)) a.parent = album_id(c);
    if (!a.folder && chance(3)) {
      a.smart = filter(c);
      if (chance(4)) a.photos = photo_list(c, 1);
    } else if (!a.folder && chance(2)) {
      // A folder that arrives with photos is accepted, but emptying its list
      // could not be undone: setAlbumPhotos refuses photos for folders.
      a.photos = photo_list(c, below(3));
    }
    if (chance(3)) a.order = below(4);
    return a;
  }

  std::function<std::uint32_t()> next_;
};

}  // namespace osprane::catalog::testing
