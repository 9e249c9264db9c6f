// The engine state of one open library: the catalog, what the view shows
// and what is selected, undo and redo, the develop interaction in
// progress, the command journal and the change records not yet written to
// disk. Every named command runs through execute; panels read the fields
// directly. Owned and used by one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/journal.h"
#include "catalog/local/forget.h"
#include "catalog/lock.h"
#include "catalog/op.h"
#include "catalog/query.h"
#include "catalog/sort.h"
#include "catalog/store.h"
#include "engine/cmd/rules.h"
#include "engine/availability.h"
#include "engine/error.h"
#include "engine/export/photos.h"
#include "engine/library/settings_files.h"
#include "engine/memory.h"
#include "engine/activity.h"
#include "engine/rename/moves.h"
#include "engine/rename/plan.h"
#include "engine/segment/click.h"
#include "engine/sidecar/naming.h"
#include "engine/sidecar/read.h"
#include "engine/sync/folder_changes.h"
#include "engine/view/selection.h"
#include "engine/view/source.h"
#include "geom/rect.h"
#include "preview/hash.h"
#include "json/value.h"
#include "engine/similar_signatures.h"
#include "pipeline/analysis/cull.h"

namespace osprane::pipeline {
struct SourceInfo;
}  // namespace osprane::pipeline

namespace osprane::engine {

namespace media {
class MediaCache;
struct DecodedSource;
struct RenderJob;
struct RenderResult;
struct QuickJob;
}  // namespace media
namespace place_names {
class PlaceNames;
}  // namespace place_names
namespace cmd::previews {
struct PreviewBuild;
}  // namespace cmd::previews

using catalog::model::AlbumId;
using catalog::model::PhotoId;

// Every new session and every library load take a value of these; they
// never repeat within a process.
extern std::atomic<std::uint64_t> LIBRARY_GEN;
extern std::atomic<std::uint64_t> PRESET_GENERATION;
extern std::atomic<std::uint64_t> VISIBLE_GEN;

using CommandResult = std::expected<json::Value, EngineError>;

// A folder moved or renamed together with an undo step.
struct FolderMove {
  std::string from;
  std::string to;
  friend bool operator==(const FolderMove&, const FolderMove&) = default;
};

// One undo or redo step: its label and the change record that reverses it.
struct UndoEntry {
  std::string label;
  catalog::Op inverse;
  std::optional<FolderMove> folder;
  // Follow-up records of an earlier, stuck attempt to apply this entry.
  std::vector<catalog::Op> ops;
  // Sidecar moves a failed file move left to finish.
  std::vector<rename::SidecarMove> moves;
};

// A develop drag in progress: live changes, one undo step at its end.
struct Interaction {
  std::string label;
  develop::settings::SharedSettings start;
  PhotoId photo = 0;
  // The photo's edit time when the drag began: the live previews stamp
  // over it, and ending or cancelling the drag puts it back so that undo
  // restores it too.
  std::optional<std::string> start_edited;
};

// Stands for the open library; replaced whenever a library opens or closes,
// so background work holding the old one can tell.
struct LibraryToken {};

// What "presets.json" last held as far as its saver is concerned.
struct PresetsSaved {
  std::vector<std::string> profile_favorites;
  std::vector<std::string> profile_recent;
  std::uint64_t generation = 0;
};

// The open library folder with its journal, lock and persistence state.
struct Library {
  std::filesystem::path dir;
  catalog::LoadReport report;
  PresetsSaved presets_saved;
  // bytes_hash of the last "presets.json" written; 0 after opening.
  std::uint64_t presets_hash = 0;
  // The bytes of "view.json" last written (after opening: the restored
  // view's bytes).
  std::string view_written;
  std::vector<std::string> warnings;
  // Settings files not to be overwritten while the library is open.
  std::vector<std::string> unreadable;
  catalog::Journal journal;
  std::optional<std::string> last_error;
  std::optional<std::string> unsaved_error;
  // The plan of the pass that forgot untouched Local photos at opening.
  std::optional<catalog::local::ForgetPlan> forget_plan;
  std::optional<catalog::LibraryLock> lock;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  std::unique_ptr<catalog::Store> settings_store;
  std::size_t warnings_taken = 0;
  bool caches = false;
};

// What the opener hands to the loading step: the library folder and its
// two file accesses (the journal's and the settings files').
struct LibraryStores {
  std::filesystem::path dir;
  std::unique_ptr<catalog::Store> catalog_store;
  std::unique_ptr<catalog::Store> settings_store;
  bool caches = true;
};

// The last raw catalog query, kept for incremental updates.
struct QueryCache {
  std::string key;
  std::uint64_t version = 0;
  std::vector<PhotoId> ids;
};

struct TotalCache {
  std::string key;
  std::uint64_t version = 0;
  std::uint64_t count = 0;
};

// The journal keeps at most this many entries; past it the oldest
// kJournalTrim go at once.
inline constexpr std::size_t kJournalLimit = 10'000;
inline constexpr std::size_t kJournalTrim = 1'000;
// A commit keeps at most this many undo steps.
inline constexpr std::size_t kUndoLimit = 1'000;
// At most this many automatic versions per photo.
inline constexpr std::size_t kAutoVersionLimit = 20;
// A failed log write is retried no sooner than this.
inline constexpr std::chrono::seconds kRetryDelay{2};
// The visible list follows at most this many changed photos incrementally.
inline constexpr std::size_t kFollowLimit = 256;
// The moment a fresh session stamps every edit with.
inline constexpr std::string_view kFixedClock = "2026-09-30T12:00:00";

// One sidecar written: where, whether it was merged into another
// program's sidecar, and the copy kept of an unreadable one.
struct SidecarSaved {
  std::filesystem::path path;
  bool merged = false;
  std::optional<std::filesystem::path> backup;
};

// What a photo's packet would change: one batch record, the file the
// packet came from, and warnings about settings not taken over.
struct SidecarRead {
  catalog::Op op;
  std::filesystem::path from;
  std::vector<import::ImportWarning> warnings;
};

class Session {
 public:
  // ---- Library data and the view ----
  catalog::Catalog catalog;
  catalog::query::Filter filter;
  view::Selection selection;
  view::LibrarySource source;
  std::optional<view::Browse> browse;
  std::optional<std::string> library_folder;
  catalog::query::Sort sort;
  std::shared_ptr<const std::vector<PhotoId>> visible_list = std::make_shared<const std::vector<PhotoId>>();
  std::uint64_t visible_gen = 0;
  std::optional<std::string> visible_key;
  std::uint64_t visible_version = 0;
  std::optional<QueryCache> query_cache;
  std::optional<TotalCache> total_cache;
  std::uint64_t view_followed = 0;
  std::uint64_t view_worked_out = 0;
  std::optional<PhotoId> previous;
  std::optional<std::uint32_t> selected_mask;
  std::optional<std::size_t> selected_spot;
  std::optional<AlbumId> target_album;

  // ---- Undo, interaction and bookkeeping ----
  std::vector<UndoEntry> undo;
  std::vector<UndoEntry> redo;
  std::optional<Interaction> interaction;
  std::set<PhotoId> unsaved_sidecars;
  std::vector<std::pair<std::string, json::Value>> journal;
  std::vector<catalog::Op> applied_ops;
  // Unfinished sidecar moves of undo and redo steps that were dropped.
  std::vector<rename::SidecarMove> retired_moves;
  // The findings of the last folder scan, until a synchronize takes them.
  std::optional<sync::FolderChanges> folder_changes;
  // Probe results by file path: an import scan or job takes the map and
  // the caller gives it back when the work ends.
  std::map<std::string, files::ProbeInfo> probe_cache;
  // Automatic import: the size each listed file had at the last scan, or
  // the largest value once the file was handed to an import.
  std::map<std::string, std::uint64_t> auto_import_seen;
  // Every rename and move of photo files goes through this (tests stand
  // in a fake).
  std::shared_ptr<rename::MoveFs> move_fs = std::make_shared<rename::RealFs>();
  std::uint64_t commits = 0;
  std::uint32_t depth = 0;
  bool skip_sidecars_once = false;
  std::optional<Library> library;
  std::shared_ptr<const LibraryToken> library_token = std::make_shared<const LibraryToken>();
  std::uint64_t library_gen = 0;
  std::function<std::string()> clock;
  // The monotonic clock of the retry delay (replaceable for tests).
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };

  // ---- Library preferences held in memory ----
  // Saved whole to "prefs.json" by save_prefs whenever a group changes;
  // replaced from it when a library opens.
  bool xmp_auto_write = false;
  sidecar::SidecarNaming xmp_naming = sidecar::SidecarNaming::Stem;
  std::optional<json::Value> last_export;
  std::vector<exporting::ExportPreset> export_presets;
  std::vector<print::PrintTemplate> print_templates;
  std::vector<metadata::MetadataPreset> metadata_presets;
  std::vector<browse::FilterPreset> filter_presets;
  std::vector<curves::CurvePreset> curve_presets;
  std::vector<masks::MaskEffect> mask_effects;
  std::map<std::string, std::string> tool_effects;
  std::vector<metadata::LabelSet> label_sets;
  std::vector<profiles::LutProfile> lut_profiles;
  std::vector<keywords::KeywordSet> keyword_sets;
  std::optional<std::string> keyword_set;
  std::vector<std::string> recent_keywords;
  import::ImportDefaults import_defaults;
  std::uint32_t cache_mb = 0;
  // Where the library's smart previews live; none: "Smart Previews" in the
  // library folder.
  std::optional<std::filesystem::path> smart_previews_location;
  std::uint32_t forget_after_days = 30;
  slideshow::PlaybackSettings slide_playback;
  library::SettingsGroupObject slide_layout;
  library::SettingsGroupObject slide_overlays;
  library::SettingsGroupObject slide_titles;
  bool hold_view = false;
  bool auto_sync = false;
  // The develop presets (built-in first, then the library's own) and the
  // colour-profile marks kept in "presets.json".
  std::vector<develop::presets::Preset> presets;
  std::vector<std::string> profile_favorites;
  std::vector<std::string> profile_recent;
  std::uint64_t presets_generation = 0;

  // ---- Clipboards and services ----
  std::optional<json::Value> clipboard;
  // The settings groups develop.copy takes (and a narrowed paste keeps).
  std::vector<develop::presets::SettingsGroup> copy_groups = develop::presets::default_copy();
  std::optional<json::Value> metadata_clipboard;
  std::map<PhotoId, develop::settings::SharedSettings> before;
  // Whether original files can be reached (the Missing Photos source).
  availability::Availability availability;
  // Decoded sources, the thumbnail disk cache and the file hooks.
  std::shared_ptr<media::MediaCache> media;
  // The long-running background tasks.
  activity::Activity activity;
  // The last preview or background smart-preview build (none before the
  // first); a new one replaces it only once it has finished.
  std::shared_ptr<cmd::previews::PreviewBuild> preview_build;
  // The offline place list and the place-name download (made on first use).
  std::shared_ptr<place_names::PlaceNames> place_names;
  // The look signatures of photos, by source identity, kept for the life of
  // the session so similar-photo searches decode each photo once.
  SimilarSignatures similarity_signatures;
  // Folded into every preview-cache key so that a changed set of camera
  // looks renders thumbnails anew; 0 without file access.
  std::uint64_t camera_look_key = 0;
  // The hand-offs to the system Photos application, and the script runner
  // that performs them; without a runner (every build on Linux) the
  // hand-off is refused with exporting::photos::PHOTOS_NOT_CONNECTED.
  exporting::photos::SharedImports photos_imports = std::make_shared<exporting::photos::Imports>();
  exporting::photos::SharedRunner photos_runner;
  // Real file access installed (with_fs).
  bool file_access = false;
  // The session runs inside the desktop application.
  bool desktop = false;
  // The AI-mask service: model folder, worker, outcomes, weights download.
  std::shared_ptr<segment::Segmenter> segmenter = segment::make_segmenter();

  // ---- Construction ----
  // The defaults, a fixed clock, no file access; touches no file.
  Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Real file access. This build has no hand-off to a system Photos
  // application, so that command stays refused.
  static Session with_fs(Session session);
  // The current UTC time as the clock.
  static Session with_system_clock(Session session);
  // A new session holding the generated demo library.
  static Session with_demo();
  // The AI-mask model folder and mirror list in their default places.
  static Session with_default_sam3_model(Session session);

  // ---- Reading ----
  // selection.active when that photo exists.
  std::optional<PhotoId> active() const;
  // selection.ids, else the active id alone (existing or not), else nothing.
  std::vector<PhotoId> selected() const;
  // The photos a command acts on: "ids", else "id", else selected().
  std::expected<std::vector<PhotoId>, EngineError> targets(const json::Value& params) const;

  // ---- Commands ----
  // What the availability rules read, taken from this session.
  cmd::AvailabilityContext availability_context() const;
  // Every command of the table as published for this session: label,
  // menu, shortcut, help and whether it may run now.
  json::Value commands_json() const;
  CommandResult execute(std::string_view id, const json::Value& params);
  // Front-end work that changes the catalog, with a command's bookkeeping.
  CommandResult run_command(std::string_view label, const std::function<CommandResult(Session&)>& work);

  // ---- Commits, undo and redo ----
  // Applies the op and pushes its undo step. A slider drag on a photo the
  // op may change is committed first as its own step: undoing a change
  // made in the middle of a drag would otherwise bring back a live state of
  // the drag that no undo step holds, and undoing everything would not
  // reach the settings the drag began from.
  std::expected<void, EngineError> commit(std::string_view label, catalog::Op op);
  std::expected<void, EngineError> commit_with_folder(std::string_view label, catalog::Op op, FolderMove folder);
  std::expected<catalog::Op, EngineError> apply_catalog(catalog::Op op);
  std::expected<void, EngineError> apply_system(catalog::Op op);
  std::expected<std::string, EngineError> undo_step();
  std::expected<std::string, EngineError> redo_step();
  void merge_undo(std::size_t n, std::string_view label);

  // ---- Renaming and moving photo files ----
  // New names for the photos' files by a template; changes nothing.
  std::vector<rename::RenamePlan> plan_rename(const std::vector<PhotoId>& ids, std::string_view tmpl,
                                              std::uint64_t start);
  // Moves the files (with their sidecars) and commits one undo step named
  // by `label` for the number of photos changed; that number.
  std::expected<std::size_t, EngineError> apply_file_plans(const std::vector<rename::RenamePlan>& plans,
                                                           const std::function<std::string(std::size_t)>& label);
  // Applies an undo or redo entry, moving its files and folder first; the
  // record for the opposite stack. On failure the entry keeps what is left
  // to finish.
  std::expected<catalog::Op, EngineError> apply_with_files(UndoEntry& entry);
  // The (current path, new path) pairs the entry's record implies.
  std::vector<rename::FilePair> file_moves(const UndoEntry& entry) const;
  // Makes the catalog follow the files that stayed at their new names;
  // the message and the follow-up records.
  std::pair<std::string, std::vector<catalog::Op>> follow_stuck(const catalog::Op& record,
                                                                rename::BatchMoveError error, bool commit);

  // The kept folder scan, when it was made for `folder` and the folder's
  // photos are still exactly the ones it saw; the session keeps none
  // afterwards, whatever the outcome.
  std::optional<sync::FolderChanges> take_folder_changes(std::string_view folder);

  void show_undone(const catalog::Op& op);

  // ---- XMP sidecars ----
  // Writes the photo's sidecar beside its original; `owners` are the stem
  // owners of the batch the photo belongs to.
  std::expected<SidecarSaved, EngineError> save_sidecar_with(PhotoId id, const sidecar::StemOwners& owners);
  // The same for many photos, one result each in order; the sidecars are
  // flushed to disk together rather than one by one.
  std::vector<std::expected<SidecarSaved, EngineError>> save_sidecars_with(std::span<const PhotoId> ids,
                                                                           const sidecar::StemOwners& owners);
  // Writes the sidecars of these photos; failures are logged and wait in
  // unsaved_sidecars for a retry.
  void auto_write_sidecar_ids(std::vector<PhotoId> ids);
  // The same for the photos of the records applied since `mark` (a length
  // of applied_ops).
  void auto_write_sidecars_since(std::size_t mark);
  // Writes the waiting sidecars whose originals are reachable; the number
  // written.
  std::size_t retry_unsaved_sidecars();
  // Records what the program itself wrote to a sidecar.
  void note_sidecar_write(const std::filesystem::path& path, std::string_view bytes);
  // Refuses a write that would disturb an unfinished sidecar move.
  std::expected<void, EngineError> validate_sidecar_packets_for_paths(std::span<const std::filesystem::path> paths);
  // Completes every unfinished sidecar move; run before files move.
  std::expected<void, EngineError> repair_sidecars_with();
  // Completes the unfinished sidecar moves that touch the paths; the first
  // reason one cannot be completed.
  std::optional<std::string> retry_sidecar_moves_for_paths(std::span<const std::filesystem::path> paths);
  // The naming the photo's sidecar uses.
  sidecar::SidecarNaming sidecar_naming(PhotoId id) const;
  // The records that lay the data over the photo (not applied).
  std::expected<catalog::Op, EngineError> sidecar_op(PhotoId id, sidecar::SidecarData data) const;
  // The photo's sidecar (or a raw file's own packet) as records; nothing
  // when it has none.
  std::expected<std::optional<SidecarRead>, EngineError> read_sidecar_op_with_warnings(PhotoId id) const;

  // ---- Develop ----
  develop::settings::SharedSettings develop_of(PhotoId photo) const;
  std::optional<catalog::Op> develop_op(PhotoId photo, develop::settings::SharedSettings settings,
                                        std::string_view label) const;
  std::expected<void, EngineError> set_develop(PhotoId photo, develop::settings::DevelopSettings settings,
                                               std::string_view label);
  std::expected<void, EngineError> begin_interaction(std::string_view label);
  std::expected<void, EngineError> end_interaction();
  std::expected<void, EngineError> cancel_interaction();
  void auto_version(PhotoId photo);
  // The settings a Before render of the photo shows: its pinned Before (or
  // its import look) framed and turned exactly as its current settings.
  develop::settings::DevelopSettings before_settings(PhotoId photo) const;

  // ---- Render jobs and sources ----
  // A render of the photo with its current settings (or its Before) fitted
  // within width × height, inside the crop when framed; a thumbnail job
  // (cached under its bucket) when a bucket is given. None for a photo the
  // catalog does not hold. Builds only: nothing is decoded or rendered.
  std::optional<media::RenderJob> build_job(PhotoId photo, std::uint64_t width, std::uint64_t height, bool before,
                                            bool framed, std::optional<std::uint64_t> thumb_bucket);
  std::optional<media::RenderJob> render_job(PhotoId photo, std::uint64_t width, std::uint64_t height, bool before,
                                             bool framed);
  // A framed render run now on this thread; "no such photo".
  // The render job of one exported photo: a framed render at the export
  // size in an output space (an OutputSpace value) and a render kind
  // (a pipeline RenderKind value), both folded into the job key.
  std::expected<media::RenderJob, std::string> export_job(PhotoId photo, std::uint64_t width, std::uint64_t height,
                                                          std::uint8_t space, std::uint8_t depth);
  std::expected<media::RenderResult, std::string> render_now(PhotoId photo, std::uint64_t width,
                                                             std::uint64_t height);
  // The decoded source at a level (media::LEVEL_*), loaded now and kept in
  // the media cache; "no such photo" or the loader's message.
  std::expected<std::shared_ptr<const raster::Image<raster::Rgb>>, std::string> source_now(PhotoId photo,
                                                                                           std::uint8_t level);
  // A grid thumbnail: framed, in the size's bucket (128, 256, 384, 512).
  std::optional<media::RenderJob> thumb_job(PhotoId photo, std::uint64_t size);
  // A loupe render stored under view_key.
  std::optional<media::RenderJob> loupe_job(PhotoId photo, std::uint64_t width, std::uint64_t height, bool framed);
  preview::Hash128 view_key(const catalog::model::Photo& photo, bool framed) const;
  // A raw still at its camera defaults shows its embedded preview.
  bool embedded_thumb_is_final(const catalog::model::Photo& photo) const;
  std::optional<media::QuickJob> quick_thumb_job(const media::RenderJob& thumb);
  std::optional<media::QuickJob> quick_view_job(PhotoId photo, std::uint64_t size, bool framed);
  // A render with other settings (face detection, AI masks).
  std::optional<media::RenderJob> preview_job(PhotoId photo, std::uint64_t width, std::uint64_t height, bool framed,
                                              const develop::settings::DevelopSettings& settings);
  // Part of the view (a normalised rectangle of the output); none when the
  // spots and brushes cannot be confined to it.
  std::optional<media::RenderJob> region_job(PhotoId photo, std::uint64_t width, std::uint64_t height,
                                             const geom::Rect& rect, bool framed);
  std::optional<media::RenderJob> region_job_before(PhotoId photo, std::uint64_t width, std::uint64_t height,
                                                    const geom::Rect& rect, bool framed);
  std::optional<media::RenderJob> region_job_of(PhotoId photo, std::uint64_t width, std::uint64_t height,
                                                const geom::Rect& rect, bool framed, bool before);
  // A preset or profile variant, 16 to 512 pixels, cached by variant_key.
  std::optional<media::RenderJob> variant_job(PhotoId photo, const develop::settings::DevelopSettings& settings,
                                              std::uint64_t size);
  preview::Hash128 variant_key(const catalog::model::Photo& photo,
                               const develop::settings::DevelopSettings& settings, std::uint64_t size) const;
  // A square crop around a face (normalised, stored orientation).
  std::optional<media::RenderJob> face_job(PhotoId photo, const geom::Rect& face, std::uint64_t size);
  // source_now for many photos, loaded on the worker pool a few at a time:
  // `use` sees each loaded source on a pool thread (with the photo's index
  // in `photos`) before it is kept as source_now keeps it. The messages of
  // the photos that failed, by index; nothing for those that loaded.
  std::vector<std::optional<std::string>> sources_now(
      std::span<const PhotoId> photos, std::uint8_t level,
      const std::function<void(std::size_t, const raster::Image<raster::Rgb>&)>& use);
  // What the pipeline needs to know of the photo's source: the decoded
  // source's own facts when one is held, else the catalog's.
  pipeline::SourceInfo source_info(PhotoId photo) const;
  // Keeps the decoded source of a finished job, unless the photo's file
  // changed meanwhile.
  void accept(const media::RenderResult& result);
  // Records a raw file's as-shot white balance the first time the decoder
  // reports it (no undo step; failures are logged).
  void learn_as_shot_wb(PhotoId photo, const media::DecodedSource& decoded);

  // ---- AI-mask segmentation ----
  // Each checks the model first. Without the segmenter's background flag
  // the call waits for the worker (at most 900 s); with it the job is
  // queued and segment_poll applies the outcome on a later frame.
  std::expected<void, std::string> segment_prepare(PhotoId photo);
  // The trimmed prompt; "describe what to select" when empty; none when
  // nothing was found.
  std::expected<std::optional<develop::settings::SegMask>, std::string> segment_text(PhotoId photo,
                                                                                     std::string_view text);
  std::expected<void, std::string> segment_text_later(PhotoId photo, bool to_mask, std::uint32_t mask,
                                                      std::string op, std::optional<std::string> name,
                                                      std::string_view text);
  std::expected<develop::settings::SegMask, std::string> segment_clicks(PhotoId photo,
                                                                        const std::vector<segment::Click>& clicks);
  // Queues the clicks and makes them the pending request.
  std::expected<void, std::string> segment_clicks_later(PhotoId photo, std::uint32_t mask, std::uint64_t component,
                                                        std::vector<geom::Point> positive,
                                                        std::vector<geom::Point> negative);
  // Whether a zoomed-in pass over the component ran or was queued.
  std::expected<bool, std::string> segment_detail(PhotoId photo, std::uint32_t mask, std::uint64_t component);
  // Applies the outcomes that arrived (once per frame).
  segment::Polled segment_poll();

  // ---- Colour profiles ----
  // {"favorites", "groups", "recent"}: built-in groups, then the imported
  // profiles' groups in name order; unknown ids left out.
  json::Value profile_menu() const;
  // The (name, group) of a built-in or imported profile.
  std::optional<std::pair<std::string, std::string>> profile_info(std::string_view id) const;
  // Puts the id at the front of the recent list (at most 5, no repeats).
  void note_profile_used(std::string_view id);

  // ---- Develop presets ----
  // Adds presets to the list, dropping any equal (name, group and
  // settings) to one it holds and giving the others unique ids ("user."
  // and a slug where the own id is blank, built-in-like or taken); the ids
  // given, in order.
  std::vector<std::string> add_presets(std::vector<develop::presets::Preset> incoming);

  // ---- The visible list ----
  const std::vector<PhotoId>& visible();
  std::pair<std::uint64_t, std::shared_ptr<const std::vector<PhotoId>>> visible_shared();
  std::vector<PhotoId> visible_cloned() { return visible(); }
  catalog::query::Filter view_filter(const view::LibrarySource& source, const catalog::query::Filter& base) const;
  std::optional<std::uint64_t> source_total();
  const std::vector<PhotoId>& keep_active_in_view();
  // The view key of the current view state.
  std::string view_key() const;

  // ---- Library preferences ----
  // The preferences as "prefs.json" stores them (forgetLocalDays always a
  // number).
  library::PrefsFile prefs_file() const;
  // Takes every preference from a read file (or the defaults), as a
  // library opening does; the smart-preview folder only with `caches`.
  void take_prefs(library::PrefsFile prefs, bool caches);
  // Writes "prefs.json" of the open library whole; nothing without one.
  std::expected<void, EngineError> save_prefs();

  // ---- Library folder: opening, persisting, closing ----
  std::expected<catalog::LoadReport, EngineError> open_library(const std::filesystem::path& path, bool demo);
  // The loading step over given stores (tests hand in stores that fail).
  // Takes `lock` over when it succeeds.
  std::expected<void, EngineError> open_stores(LibraryStores stores, bool demo,
                                               std::optional<catalog::LibraryLock>& lock);
  // Tests a folder without opening it (the library switcher asks first).
  std::expected<std::filesystem::path, EngineError> check_library(const std::filesystem::path& path) const;
  std::expected<catalog::LoadReport, EngineError> loaded_report() const;
  std::vector<std::string> take_library_warnings();
  std::expected<void, EngineError> persist();
  void persist_if_dirty();
  // (queued records, the failed write's text) while writes fail.
  std::optional<std::pair<std::size_t, std::string>> unsaved() const;
  void compact_soon();
  std::expected<void, EngineError> compact_library();
  std::expected<void, EngineError> close_library();
  memory::MemoryReport memory_report() const;
  // "view.json" as the current view would write it.
  std::string view_json() const;
  // Writes "view.json" when the view changed since it was last written.
  void save_view();
  // Writes "presets.json" when the presets or profile marks changed.
  void save_presets();
  // The thumbnail disk-cache size in MiB (0: 2048), saved with the prefs.
  std::expected<void, EngineError> set_cache_mb(std::uint32_t mb);

 private:
  // persist, with or without starting a compaction that is due.
  std::expected<void, EngineError> persist_queue(bool may_compact);
  void restore_presets(const library::PresetsFile& file);
  void restore_view(const std::optional<library::ViewFile>& read);
  void start_thumbnail_tidying();
  // Closing: whether catalog.snap already holds what a closing snapshot
  // would write (waits for a running background snapshot first).
  bool closing_snapshot_on_disk();
  void forget_untouched_local();
  void poll_compaction();
  // Keeps a dropped step's unfinished sidecar moves for a later repair.
  void retire_moves(std::vector<rename::SidecarMove>& moves);
  std::vector<std::vector<rename::SidecarMove>*> sidecar_move_lists();
  // Adds the generated demo photos and their album to the catalog.
  void load_demo();
  CommandResult finish_outermost(CommandResult result, std::size_t ops_before, std::optional<PhotoId> active_before);
};

// The one photo an op concerns: the per-photo records name theirs; a batch
// (up to 8 deep) when all its records name the same photo.
std::optional<PhotoId> single_photo(const catalog::Op& op, std::size_t depth = 0);

// The parts of `next` that differ from `old` (objects compared key by key,
// anything else whole and exactly); none when nothing changed.
std::optional<json::Value> json_delta(const json::Value& old, const json::Value& next);

namespace library {
// OSPRANE_LIBRARY when set and not empty, else ~/Pictures/Pellora Library.
std::optional<std::filesystem::path> default_dir();
// A catalog file's folder; any other file refused; anything else as given.
std::expected<std::filesystem::path, EngineError> resolve_dir(const std::filesystem::path& path);
bool is_library(const std::filesystem::path& dir);
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);
// The program name the lock's owner record gives ("Pellora", "pellora-cli").
std::string program_name();
// The name for an executable's stem.
std::string program_name_for_stem(std::string_view stem);
// The thumbnail disk cache's byte budget for a size in MiB (0: 2048 MiB).
std::uint64_t cache_bytes(std::uint32_t mb);
// The refusal of a path that holds a Lightroom catalog; none otherwise.
std::optional<EngineError> lightroom_refusal(const std::filesystem::path& path);
// Starts the background refresh of the open library's stale smart
// previews.
void refresh_smart_previews(Session& session);
}  // namespace library

}  // namespace osprane::engine
