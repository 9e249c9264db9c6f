// The JSON form of change records, compiled once.
#include "catalog/op.h"

#include "catalog/internal/records_json.h"
#include "catalog/internal/stored_form.h"

namespace osprane::json {
template <>
struct Describe<catalog::ops::AddPhoto> {
  using T = catalog::ops::AddPhoto;
  static constexpr std::string_view name = "AddPhoto";
  static constexpr auto fields = std::make_tuple(field("photo", &T::photo).required());
};
template <>
struct Describe<catalog::ops::RemovePhoto> {
  using T = catalog::ops::RemovePhoto;
  static constexpr std::string_view name = "RemovePhoto";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required());
};
template <>
struct Describe<catalog::ops::SetRating> {
  using T = catalog::ops::SetRating;
  static constexpr std::string_view name = "SetRating";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("rating", &T::rating).required());
};
template <>
struct Describe<catalog::ops::SetFlag> {
  using T = catalog::ops::SetFlag;
  static constexpr std::string_view name = "SetFlag";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("flag", &T::flag).required());
};
template <>
struct Describe<catalog::ops::SetLabel> {
  using T = catalog::ops::SetLabel;
  static constexpr std::string_view name = "SetLabel";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("label", &T::label));
};
template <>
struct Describe<catalog::ops::SetDevelop> {
  using T = catalog::ops::SetDevelop;
  static constexpr std::string_view name = "SetDevelop";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("settings", &T::settings).required(), field("label", &T::label).required(), field("edited", &T::edited));
};
template <>
struct Describe<catalog::ops::SetMeta> {
  using T = catalog::ops::SetMeta;
  static constexpr std::string_view name = "SetMeta";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("meta", &T::meta).required());
};
template <>
struct Describe<catalog::ops::SetDeleted> {
  using T = catalog::ops::SetDeleted;
  static constexpr std::string_view name = "SetDeleted";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("deleted", &T::deleted).required());
};
template <>
struct Describe<catalog::ops::SetLocal> {
  using T = catalog::ops::SetLocal;
  static constexpr std::string_view name = "SetLocal";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("local", &T::local).required());
};
template <>
struct Describe<catalog::ops::SetVersions> {
  using T = catalog::ops::SetVersions;
  static constexpr std::string_view name = "SetVersions";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("versions", &T::versions).required());
};
template <>
struct Describe<catalog::ops::SetHistory> {
  using T = catalog::ops::SetHistory;
  static constexpr std::string_view name = "SetHistory";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("history", &T::history).required());
};
template <>
struct Describe<catalog::ops::PushHistory> {
  using T = catalog::ops::PushHistory;
  static constexpr std::string_view name = "PushHistory";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("step", &T::step).required());
};
template <>
struct Describe<catalog::ops::SetHistoryCursor> {
  using T = catalog::ops::SetHistoryCursor;
  static constexpr std::string_view name = "SetHistoryCursor";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("cursor", &T::cursor));
};
template <>
struct Describe<catalog::ops::AddAlbum> {
  using T = catalog::ops::AddAlbum;
  static constexpr std::string_view name = "AddAlbum";
  static constexpr auto fields = std::make_tuple(field("album", &T::album).required());
};
template <>
struct Describe<catalog::ops::RemoveAlbum> {
  using T = catalog::ops::RemoveAlbum;
  static constexpr std::string_view name = "RemoveAlbum";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required());
};
template <>
struct Describe<catalog::ops::RenameAlbum> {
  using T = catalog::ops::RenameAlbum;
  static constexpr std::string_view name = "RenameAlbum";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("name", &T::name).required());
};
template <>
struct Describe<catalog::ops::MoveAlbum> {
  using T = catalog::ops::MoveAlbum;
  static constexpr std::string_view name = "MoveAlbum";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("parent", &T::parent));
};
template <>
struct Describe<catalog::ops::SetAlbumOrder> {
  using T = catalog::ops::SetAlbumOrder;
  static constexpr std::string_view name = "SetAlbumOrder";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("order", &T::order));
};
template <>
struct Describe<catalog::ops::SetAlbumPhotos> {
  using T = catalog::ops::SetAlbumPhotos;
  static constexpr std::string_view name = "SetAlbumPhotos";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("photos", &T::photos).required());
};
template <>
struct Describe<catalog::ops::SetAlbumCover> {
  using T = catalog::ops::SetAlbumCover;
  static constexpr std::string_view name = "SetAlbumCover";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("cover", &T::cover));
};
template <>
struct Describe<catalog::ops::SetAlbumRules> {
  using T = catalog::ops::SetAlbumRules;
  static constexpr std::string_view name = "SetAlbumRules";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("rules", &T::rules).required());
};
template <>
struct Describe<catalog::ops::AddStack> {
  using T = catalog::ops::AddStack;
  static constexpr std::string_view name = "AddStack";
  static constexpr auto fields = std::make_tuple(field("stack", &T::stack).required());
};
template <>
struct Describe<catalog::ops::RemoveStack> {
  using T = catalog::ops::RemoveStack;
  static constexpr std::string_view name = "RemoveStack";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required());
};
template <>
struct Describe<catalog::ops::SetStack> {
  using T = catalog::ops::SetStack;
  static constexpr std::string_view name = "SetStack";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("photos", &T::photos).required(), field("collapsed", &T::collapsed).required());
};
template <>
struct Describe<catalog::ops::SetCaptured> {
  using T = catalog::ops::SetCaptured;
  static constexpr std::string_view name = "SetCaptured";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("captured", &T::captured));
};
template <>
struct Describe<catalog::ops::SetAnalysis> {
  using T = catalog::ops::SetAnalysis;
  static constexpr std::string_view name = "SetAnalysis";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("analysis", &T::analysis));
};
template <>
struct Describe<catalog::ops::SetFile> {
  using T = catalog::ops::SetFile;
  static constexpr std::string_view name = "SetFile";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("file_name", &T::file_name).required(), field("source", &T::source).required());
};
template <>
struct Describe<catalog::ops::Relink> {
  using T = catalog::ops::Relink;
  static constexpr std::string_view name = "Relink";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("file_name", &T::file_name).required(), field("source", &T::source).required(), field("format", &T::format).skip_if_none());
};
template <>
struct Describe<catalog::ops::SetContent> {
  using T = catalog::ops::SetContent;
  static constexpr std::string_view name = "SetContent";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("width", &T::width).required(), field("height", &T::height).required(), field("file_size", &T::file_size).required(), field("content_hash", &T::content_hash), field("preview_only", &T::preview_only).skip_if_none(), field("preview_checked", &T::preview_checked).skip_if(catalog::internal::IsEmpty{}));
};
template <>
struct Describe<catalog::ops::SetEmbeddedLens> {
  using T = catalog::ops::SetEmbeddedLens;
  static constexpr std::string_view name = "SetEmbeddedLens";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("lens", &T::lens));
};
template <>
struct Describe<catalog::ops::SetAsShotWb> {
  using T = catalog::ops::SetAsShotWb;
  static constexpr std::string_view name = "SetAsShotWb";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("wb", &T::wb));
};
template <>
struct Describe<catalog::ops::SetLabelName> {
  using T = catalog::ops::SetLabelName;
  static constexpr std::string_view name = "SetLabelName";
  static constexpr auto fields = std::make_tuple(field("label", &T::label).required(), field("name", &T::name));
};
template <>
struct Describe<catalog::ops::SetBrowsed> {
  using T = catalog::ops::SetBrowsed;
  static constexpr std::string_view name = "SetBrowsed";
  static constexpr auto fields = std::make_tuple(field("folder", &T::folder).required(), field("at", &T::at));
};
template <>
struct Describe<catalog::ops::SetKeyword> {
  using T = catalog::ops::SetKeyword;
  static constexpr std::string_view name = "SetKeyword";
  static constexpr auto fields = std::make_tuple(field("path", &T::path).required(), field("info", &T::info));
};
template <>
struct Describe<catalog::ops::SetFolderRecord> {
  using T = catalog::ops::SetFolderRecord;
  static constexpr std::string_view name = "SetFolderRecord";
  static constexpr auto fields = std::make_tuple(field("folder", &T::folder).required(), field("record", &T::record));
};
template <>
struct Describe<catalog::ops::Batch> {
  using T = catalog::ops::Batch;
  static constexpr std::string_view name = "Batch";
  static constexpr auto fields = std::make_tuple(field("ops", &T::ops).required());
};
template <>
struct Describe<catalog::Op> {
  static constexpr std::string_view name = "Op";
  static constexpr std::string_view tag = "op";
  static constexpr auto alternatives = std::make_tuple(
      alternative<catalog::ops::AddPhoto>("addPhoto", "AddPhoto"),
      alternative<catalog::ops::RemovePhoto>("removePhoto", "RemovePhoto"),
      alternative<catalog::ops::SetRating>("setRating", "SetRating"),
      alternative<catalog::ops::SetFlag>("setFlag", "SetFlag"),
      alternative<catalog::ops::SetLabel>("setLabel", "SetLabel"),
      alternative<catalog::ops::SetDevelop>("setDevelop", "SetDevelop"),
      alternative<catalog::ops::SetMeta>("setMeta", "SetMeta"),
      alternative<catalog::ops::SetDeleted>("setDeleted", "SetDeleted"),
      alternative<catalog::ops::SetLocal>("setLocal", "SetLocal"),
      alternative<catalog::ops::SetVersions>("setVersions", "SetVersions"),
      alternative<catalog::ops::SetHistory>("setHistory", "SetHistory"),
      alternative<catalog::ops::PushHistory>("pushHistory", "PushHistory"),
      alternative<catalog::ops::SetHistoryCursor>("setHistoryCursor", "SetHistoryCursor"),
      alternative<catalog::ops::AddAlbum>("addAlbum", "AddAlbum"),
      alternative<catalog::ops::RemoveAlbum>("removeAlbum", "RemoveAlbum"),
      alternative<catalog::ops::RenameAlbum>("renameAlbum", "RenameAlbum"),
      alternative<catalog::ops::MoveAlbum>("moveAlbum", "MoveAlbum"),
      alternative<catalog::ops::SetAlbumOrder>("setAlbumOrder", "SetAlbumOrder"),
      alternative<catalog::ops::SetAlbumPhotos>("setAlbumPhotos", "SetAlbumPhotos"),
      alternative<catalog::ops::SetAlbumCover>("setAlbumCover", "SetAlbumCover"),
      alternative<catalog::ops::SetAlbumRules>("setAlbumRules", "SetAlbumRules"),
      alternative<catalog::ops::AddStack>("addStack", "AddStack"),
      alternative<catalog::ops::RemoveStack>("removeStack", "RemoveStack"),
      alternative<catalog::ops::SetStack>("setStack", "SetStack"),
      alternative<catalog::ops::SetCaptured>("setCaptured", "SetCaptured"),
      alternative<catalog::ops::SetAnalysis>("setAnalysis", "SetAnalysis"),
      alternative<catalog::ops::SetFile>("setFile", "SetFile"),
      alternative<catalog::ops::Relink>("relink", "Relink"),
      alternative<catalog::ops::SetContent>("setContent", "SetContent"),
      alternative<catalog::ops::SetEmbeddedLens>("setEmbeddedLens", "SetEmbeddedLens"),
      alternative<catalog::ops::SetAsShotWb>("setAsShotWb", "SetAsShotWb"),
      alternative<catalog::ops::SetLabelName>("setLabelName", "SetLabelName"),
      alternative<catalog::ops::SetBrowsed>("setBrowsed", "SetBrowsed"),
      alternative<catalog::ops::SetKeyword>("setKeyword", "SetKeyword"),
      alternative<catalog::ops::SetFolderRecord>("setFolderRecord", "SetFolderRecord"),
      alternative<catalog::ops::Batch>("batch", "Batch"));
};

// A change record's tag is one of the 36 texts on every path: parsed
// content does not take the kind's index in its place, so that the text and
// the content readers of a log line agree.
template <>
struct DescribedCodec<catalog::Op> {
  static Status read(TextReader& r, catalog::Op& out) { return internal::read_tagged(r, &out, internal::tagged_info<catalog::Op>()); }
  static Status read(const Value& v, catalog::Op& out) { return read(to_content(v), out); }
  static Status read(const Content& c, catalog::Op& out) {
    return internal::read_tagged(c, &out, internal::tagged_info<catalog::Op>(), /*allow_index=*/false);
  }
  static void write(Writer& w, const catalog::Op& v) {
    internal::write_tagged(w, &v, v.index(), internal::tagged_info<catalog::Op>());
  }
  static void debug(std::string& out, const catalog::Op& v) {
    internal::debug_tagged(out, &v, v.index(), internal::tagged_info<catalog::Op>());
  }
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::catalog::Op);

namespace osprane::catalog {

std::string_view Op::tag() const { return json::internal::alternative_names<Op>()[index()]; }

void Op::write_json(std::string& out) const { json::append_text(out, *this, internal::stored_form()); }

std::string Op::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

json::Result<Op> Op::read_json(std::string_view text) { return json::from_text<Op>(text); }

}  // namespace osprane::catalog
