// Change records: the one way the catalog changes. A tagged union of 36
// kinds; applying one returns its inverse (Catalog::apply). Its JSON form
// is the "op" of a change-log line: {"op":"setRating","id":42,"rating":4}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/folders.h"
#include "catalog/keywords.h"
#include "catalog/model/album.h"
#include "catalog/model/box.h"
#include "catalog/model/photo.h"
#include "catalog/query.h"
#include "json/declare.h"
#include "json/error.h"

namespace osprane::catalog {

struct Op;

namespace ops {

using model::AlbumId;
using model::Box;
using model::PhotoId;
using model::StackId;

struct AddPhoto { model::PhotoPtr photo; };
struct RemovePhoto { PhotoId id = 0; };
struct SetRating { PhotoId id = 0; std::uint8_t rating = 0; };
struct SetFlag { PhotoId id = 0; model::Flag flag = model::Flag::None; };
struct SetLabel { PhotoId id = 0; std::optional<model::ColorLabel> label; };
struct SetDevelop {
  PhotoId id = 0;
  model::SharedSettings settings = develop::settings::default_shared();
  // The caption of the edit; the photo does not keep it.
  std::string label;
  std::optional<std::string> edited;
};
struct SetMeta { PhotoId id = 0; Box<model::Meta> meta; };
struct SetDeleted { PhotoId id = 0; bool deleted = false; };
struct SetLocal { PhotoId id = 0; bool local = false; };
struct SetVersions { PhotoId id = 0; std::vector<model::Version> versions; };
struct SetHistory { PhotoId id = 0; std::vector<model::HistoryStep> history; };
struct PushHistory { PhotoId id = 0; model::HistoryStep step; };
struct SetHistoryCursor { PhotoId id = 0; std::optional<std::uint64_t> cursor; };
struct AddAlbum { Box<model::Album> album; };
struct RemoveAlbum { AlbumId id = 0; };
struct RenameAlbum { AlbumId id = 0; std::string name; };
struct MoveAlbum { AlbumId id = 0; std::optional<AlbumId> parent; };
struct SetAlbumOrder { AlbumId id = 0; std::optional<std::uint32_t> order; };
struct SetAlbumPhotos { AlbumId id = 0; std::vector<PhotoId> photos; };
struct SetAlbumCover { AlbumId id = 0; std::optional<PhotoId> cover; };
struct SetAlbumRules { AlbumId id = 0; Box<query::Filter> rules; };
struct AddStack { model::Stack stack; };
struct RemoveStack { StackId id = 0; };
struct SetStack { StackId id = 0; std::vector<PhotoId> photos; bool collapsed = false; };
struct SetCaptured { PhotoId id = 0; std::optional<std::string> captured; };
struct SetAnalysis { PhotoId id = 0; std::optional<model::Analysis> analysis; };
struct SetFile { PhotoId id = 0; std::string file_name; model::Source source; };
struct Relink { PhotoId id = 0; std::string file_name; model::Source source; std::optional<std::string> format; };
struct SetContent {
  PhotoId id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t file_size = 0;
  std::optional<std::string> content_hash;
  std::optional<std::string> preview_only;
  std::string preview_checked;
};
struct SetEmbeddedLens { PhotoId id = 0; std::optional<Box<develop::settings::EmbeddedLens>> lens; };
struct SetAsShotWb { PhotoId id = 0; std::optional<std::pair<double, double>> wb; };
struct SetLabelName { model::ColorLabel label = model::ColorLabel::Red; std::optional<std::string> name; };
struct SetBrowsed { std::string folder; std::optional<std::string> at; };
struct SetKeyword { std::string path; std::optional<keywords::KeywordInfo> info; };
struct SetFolderRecord { std::string folder; std::optional<folders::FolderRecord> record; };
struct Batch { std::vector<Op> ops; };

}  // namespace ops

using OpVariant =
    std::variant<ops::AddPhoto, ops::RemovePhoto, ops::SetRating, ops::SetFlag, ops::SetLabel, ops::SetDevelop,
                 ops::SetMeta, ops::SetDeleted, ops::SetLocal, ops::SetVersions, ops::SetHistory, ops::PushHistory,
                 ops::SetHistoryCursor, ops::AddAlbum, ops::RemoveAlbum, ops::RenameAlbum, ops::MoveAlbum,
                 ops::SetAlbumOrder, ops::SetAlbumPhotos, ops::SetAlbumCover, ops::SetAlbumRules, ops::AddStack,
                 ops::RemoveStack, ops::SetStack, ops::SetCaptured, ops::SetAnalysis, ops::SetFile, ops::Relink,
                 ops::SetContent, ops::SetEmbeddedLens, ops::SetAsShotWb, ops::SetLabelName, ops::SetBrowsed,
                 ops::SetKeyword, ops::SetFolderRecord, ops::Batch>;

inline constexpr std::size_t kOpKinds = std::variant_size_v<OpVariant>;

struct Op : OpVariant {
  using OpVariant::OpVariant;

  // The kind's tag ("setRating").
  std::string_view tag() const;
  // Appends the compact JSON text (non-finite numbers written as their
  // defaults, never as null, so that the line always reads back).
  void write_json(std::string& out) const;
  std::string to_json() const;
  // Exactly one record, optionally followed by blanks.
  static json::Result<Op> read_json(std::string_view text);
  // An independent copy; develop settings and photo records, which are
  // immutable, are shared.
  Op clone() const { return *this; }
};

}  // namespace osprane::catalog

OSPRANE_JSON_DECLARE(osprane::catalog::Op);
