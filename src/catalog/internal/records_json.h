// The JSON declarations of the catalog's records, compiled once in
// records_json.cpp; everything else calls the declared entry points.
#pragma once

#include <string>
#include <tuple>

#include "catalog/folders.h"
#include "catalog/keywords.h"
#include "catalog/model/album.h"
#include "catalog/model/box.h"
#include "catalog/model/enums.h"
#include "catalog/model/meta.h"
#include "catalog/model/photo.h"
#include "catalog/model/source.h"
#include "catalog/model/version.h"
#include "catalog/query.h"
#include "catalog/rules.h"
#include "develop/embedded_lens_json.h"
#include "develop/settings_json.h"
#include "json/id_map.h"
#include "json/record.h"
#include "json/tagged.h"
#include "meta/region_json.h"

namespace osprane::catalog::internal {

struct IsEmpty {
  template <class M>
  constexpr bool operator()(const M& v) const { return v.empty(); }
};

}  // namespace osprane::catalog::internal

namespace osprane::json {

template <>
struct Describe<catalog::model::MediaKind> {
  using E = catalog::model::MediaKind;
  static constexpr std::string_view name = "MediaKind";
  static constexpr std::array variants = {variant(E::Image, "image", "Image"), variant(E::Raw, "raw", "Raw"),
                                          variant(E::Video, "video", "Video")};
};

template <>
struct Describe<catalog::model::CopyrightStatus> {
  using E = catalog::model::CopyrightStatus;
  static constexpr std::string_view name = "CopyrightStatus";
  static constexpr std::array variants = {variant(E::Unknown, "unknown", "Unknown"),
                                          variant(E::Copyrighted, "copyrighted", "Copyrighted"),
                                          variant(E::PublicDomain, "publicDomain", "PublicDomain")};
};

template <>
struct Describe<catalog::model::Flag> {
  using E = catalog::model::Flag;
  static constexpr std::string_view name = "Flag";
  static constexpr std::array variants = {variant(E::None, "none", "None"), variant(E::Pick, "pick", "Pick"),
                                          variant(E::Reject, "reject", "Reject")};
};

template <>
struct Describe<catalog::model::ColorLabel> {
  using E = catalog::model::ColorLabel;
  static constexpr std::string_view name = "ColorLabel";
  static constexpr std::array variants = {variant(E::Red, "red", "Red"), variant(E::Yellow, "yellow", "Yellow"),
                                          variant(E::Green, "green", "Green"), variant(E::Blue, "blue", "Blue"),
                                          variant(E::Purple, "purple", "Purple")};
};

template <>
struct Describe<catalog::model::FileSource> {
  using T = catalog::model::FileSource;
  static constexpr std::string_view name = "File";
  static constexpr auto fields = std::make_tuple(field("path", &T::path).required());
};

template <>
struct Describe<catalog::model::DemoSource> {
  using T = catalog::model::DemoSource;
  static constexpr std::string_view name = "Demo";
  static constexpr auto fields = std::make_tuple(field("scene", &T::scene).required());
};

template <>
struct Describe<catalog::model::Source> {
  static constexpr std::string_view name = "Source";
  static constexpr std::string_view tag = "type";
  static constexpr auto alternatives = std::make_tuple(alternative<catalog::model::FileSource>("file", "File"),
                                                       alternative<catalog::model::DemoSource>("demo", "Demo"));
};

template <>
struct Describe<catalog::model::Meta> {
  using T = catalog::model::Meta;
  static constexpr std::string_view name = "Meta";
  static constexpr auto fields = std::make_tuple(
      field("camera", &T::camera), field("lens", &T::lens), field("focal_mm", &T::focal_mm),
      field("aperture", &T::aperture), field("shutter", &T::shutter), field("iso", &T::iso),
      field("location", &T::location), field("city", &T::city), field("state", &T::state),
      field("country", &T::country), field("gps", &T::gps), field("title", &T::title),
      field("caption", &T::caption), field("alt_text", &T::alt_text),
      field("extended_description", &T::extended_description), field("copyright", &T::copyright),
      field("copyright_status", &T::copyright_status).skip_if_equal(catalog::model::CopyrightStatus::Unknown),
      field("usage_terms", &T::usage_terms).skip_if(catalog::internal::IsEmpty{}),
      field("copyright_url", &T::copyright_url).skip_if(catalog::internal::IsEmpty{}),
      field("creator", &T::creator), field("keywords", &T::keywords),
      field("regions", &T::regions).skip_if(catalog::internal::IsEmpty{}), field("focus", &T::focus).skip_if_none());
};

template <>
struct Describe<catalog::model::Version> {
  using T = catalog::model::Version;
  static constexpr std::string_view name = "Version";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("created", &T::created).required(),
                      field("settings", &T::settings).required(), field("auto", &T::auto_made));
};

template <>
struct Describe<catalog::model::HistoryStep> {
  using T = catalog::model::HistoryStep;
  static constexpr std::string_view name = "HistoryStep";
  static constexpr auto fields =
      std::make_tuple(field("label", &T::label).required(), field("settings", &T::settings).required());
};

template <>
struct Describe<catalog::model::Analysis> {
  using T = catalog::model::Analysis;
  static constexpr std::string_view name = "Analysis";
  static constexpr auto fields =
      std::make_tuple(field("sharpness", &T::sharpness).required(), field("clipped", &T::clipped).required(),
                      field("group", &T::group), field("best", &T::best).required());
};

template <>
struct Describe<catalog::model::Photo> {
  using T = catalog::model::Photo;
  static constexpr std::string_view name = "Photo";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id).required(), field("source", &T::source).required(),
      field("file_name", &T::file_name).required(), field("kind", &T::kind), field("format", &T::format).required(),
      field("width", &T::width).required(), field("height", &T::height).required(),
      field("file_size", &T::file_size), field("captured", &T::captured), field("imported", &T::imported).required(),
      field("meta", &T::meta), field("rating", &T::rating), field("flag", &T::flag), field("label", &T::label),
      field("develop", &T::develop).required(), field("edited", &T::edited), field("versions", &T::versions),
      field("history", &T::history), field("history_cursor", &T::history_cursor).skip_if_none(),
      field("deleted", &T::deleted), field("local", &T::local).skip_if_equal(false),
      field("duration", &T::duration), field("as_shot_wb", &T::as_shot_wb),
      field("content_hash", &T::content_hash).skip_if_none(),
      field("embedded_lens", &T::embedded_lens).skip_if_none(), field("copy_of", &T::copy_of).skip_if_none(),
      field("copy_name", &T::copy_name).skip_if_none(), field("import_look", &T::import_look).skip_if_none(),
      field("analysis", &T::analysis).skip_if_none(), field("preview_only", &T::preview_only).skip_if_none(),
      field("preview_checked", &T::preview_checked).skip_if(catalog::internal::IsEmpty{}),
      field("local_baseline", &T::local_baseline).skip_if_none());
};

// A photo behind its shared pointer reads into a fresh allocation.
template <>
struct DescribedCodec<catalog::model::PhotoPtr> {
  using P = catalog::model::PhotoPtr;
  static Status read(TextReader& r, P& out) {
    catalog::model::Photo p;
    if (Status s = json::read(r, p); !s) return s;
    share_defaults(p);
    out = P::make(std::move(p));
    return {};
  }
  template <class Node>
  static Status read(const Node& n, P& out) {
    catalog::model::Photo p;
    if (Status s = json::read(n, p); !s) return s;
    share_defaults(p);
    out = P::make(std::move(p));
    return {};
  }
  // Settings read equal to the defaults share the one default record: most
  // photos of a library have them, and a large library opens with far less
  // memory to fill.
  static void share_defaults(catalog::model::Photo& p) {
    const develop::settings::SharedSettings defaults = catalog::model::default_settings();
    if (p.develop != defaults && *p.develop == *defaults) p.develop = defaults;
  }
  static void write(Writer& w, const P& v) {
    base::require(static_cast<bool>(v), "writing an empty photo pointer");
    json::write(w, *v);
  }
  static void debug(std::string& out, const P& v) {
    if (v) json::debug(out, *v);
    else out += "null";
  }
};

template <class T>
struct Codec<catalog::model::Box<T>> {
  using B = catalog::model::Box<T>;
  static Status read(TextReader& r, B& out) {
    T v = make_default<T>();
    if (Status s = json::read(r, v); !s) return s;
    out = B(std::move(v));
    return {};
  }
  template <class Node>
  static Status read(const Node& n, B& out) {
    T v = make_default<T>();
    if (Status s = json::read(n, v); !s) return s;
    out = B(std::move(v));
    return {};
  }
  static void write(Writer& w, const B& v) { json::write(w, *v); }
  static void debug(std::string& out, const B& v) { json::debug(out, *v); }
};

template <>
struct Describe<catalog::rules::Match> {
  using E = catalog::rules::Match;
  static constexpr std::string_view name = "Match";
  static constexpr std::array variants = {variant(E::All, "all", "All"), variant(E::Any, "any", "Any"),
                                          variant(E::None, "none", "None")};
};

// A rule is a group when the value is an object whose "group" reads as a
// rule set; otherwise a field rule when "field" and "op" are texts ("value"
// may be missing: null). The reasons of the two failed forms are not told.
template <>
struct DescribedCodec<catalog::rules::Rule> {
  using R = catalog::rules::Rule;
  static Status read(const Content& c, R& out);
  static Status read(const Value& v, R& out) { return read(to_content(v), out); }
  static Status read(TextReader& r, R& out) {
    Content c;
    if (Status s = json::read(r, c); !s) return s;
    Status s = read(c, out);
    if (!s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  static void write(Writer& w, const R& v);
  static void debug(std::string& out, const R& v);
};

template <>
struct Describe<catalog::rules::RuleSet> {
  using T = catalog::rules::RuleSet;
  static constexpr std::string_view name = "RuleSet";
  static constexpr auto fields = std::make_tuple(field("match", &T::mode), field("rules", &T::rules));
};

template <>
struct Describe<catalog::query::RatingOp> {
  using E = catalog::query::RatingOp;
  static constexpr std::string_view name = "RatingOp";
  static constexpr std::array variants = {variant(E::AtLeast, "atLeast", "AtLeast"),
                                          variant(E::Exactly, "exactly", "Exactly"),
                                          variant(E::AtMost, "atMost", "AtMost")};
};

template <>
struct Describe<catalog::query::Filter> {
  using T = catalog::query::Filter;
  static constexpr std::string_view name = "Filter";
  static constexpr auto fields = std::make_tuple(
      field("text", &T::text), field("rating", &T::rating), field("ratingOp", &T::rating_op),
      field("flag", &T::flag), field("label", &T::label),
      field("only", &T::only).skip_if(catalog::internal::IsEmpty{}),
      field("labels", &T::labels).skip_if(catalog::internal::IsEmpty{}), field("kind", &T::kind),
      field("edited", &T::edited), field("album", &T::album), field("deleted", &T::deleted),
      field("date", &T::date), field("libraryFolder", &T::library_folder), field("keyword", &T::keyword),
      field("person", &T::person), field("camera", &T::camera), field("lens", &T::lens),
      field("dateFrom", &T::date_from), field("dateTo", &T::date_to), field("imported", &T::imported),
      field("importedFrom", &T::imported_from), field("merged", &T::merged), field("folder", &T::folder),
      field("subfolders", &T::subfolders), field("ruleSet", &T::rule_set).skip_if_none());
};

template <>
struct Describe<catalog::model::Album> {
  using T = catalog::model::Album;
  static constexpr std::string_view name = "Album";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id).required(), field("name", &T::name).required(), field("parent", &T::parent),
      field("folder", &T::folder), field("photos", &T::photos), field("cover", &T::cover),
      field("smart", &T::smart).skip_if_none(), field("quick", &T::quick).skip_if_equal(false),
      field("order", &T::order).skip_if_none());
};

template <>
struct Describe<catalog::model::Stack> {
  using T = catalog::model::Stack;
  static constexpr std::string_view name = "Stack";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(),
                                                 field("photos", &T::photos).required(),
                                                 field("collapsed", &T::collapsed));
};

template <>
struct Describe<catalog::keywords::KeywordInfo> {
  using T = catalog::keywords::KeywordInfo;
  static constexpr std::string_view name = "KeywordInfo";
  static constexpr auto fields = std::make_tuple(
      field("synonyms", &T::synonyms).skip_if(catalog::internal::IsEmpty{}),
      field("includeOnExport", &T::include_on_export), field("exportContaining", &T::export_containing),
      field("exportSynonyms", &T::export_synonyms), field("person", &T::person),
      field("newKeywordsInside", &T::new_keywords_inside).skip_if_equal(false));
};

template <>
struct Describe<catalog::keywords::ListedKeyword> {
  using T = catalog::keywords::ListedKeyword;
  static constexpr std::string_view name = "ListedKeyword";
  static constexpr auto fields =
      std::make_tuple(field("path", &T::path).required(), field("info", &T::info).required());
};

template <>
struct Describe<catalog::folders::FolderRecord> {
  using T = catalog::folders::FolderRecord;
  static constexpr std::string_view name = "FolderRecord";
  static constexpr auto fields = std::make_tuple(field("label", &T::label).skip_if_none());
};

}  // namespace osprane::json
