// Opening, settings files, saving and closing of library folders, on real
// folders in the temporary directory and on stores that fail on cue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/testing/file_bytes.h"
#include "catalog/mem_store.h"
#include "engine/library/settings_load.h"
#include "engine/media.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "engine/testing/switched_store.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

namespace fs = std::filesystem;

struct TempRoot {
  fs::path root;
  explicit TempRoot(std::string_view tag) {
    root = fs::temp_directory_path() / ("osprane-lib-" + std::string(tag) + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using fixtures::SwitchedStore;

// ---- Reading settings files ----------------------------------------------------

TEST(SettingsLoad, MissingDamagedAndUnreadable) {
  auto folder = std::make_shared<catalog::MemFolder>();
  catalog::MemStore store(folder);
  library::SettingsLoad load;
  load.now_seconds = [] { return std::uint64_t{1700000000}; };
  EXPECT_FALSE(load.read_view(store).has_value());
  EXPECT_TRUE(load.warnings.empty());

  const std::string damaged[] = {"", "  \n\t", "5", "{} {}", "{\"source\":", "[1,2,3,4,5,6]", "\xff\xfe"};
  for (const auto& bytes : damaged) {
    library::SettingsLoad one;
    one.now_seconds = [] { return std::uint64_t{1700000000}; };
    folder->set_file("view.json", bytes);
    EXPECT_FALSE(one.read_view(store).has_value()) << bytes;
    ASSERT_EQ(one.warnings.size(), 1u) << bytes;
    EXPECT_TRUE(one.warnings[0].starts_with("view.json is damaged (")) << one.warnings[0];
    EXPECT_TRUE(one.warnings[0].ends_with("). It was kept as view.json.corrupt-1700000000, and the defaults are used."))
        << one.warnings[0];
    EXPECT_TRUE(one.unreadable.empty());
    EXPECT_EQ(folder->file("view.json.corrupt-1700000000"), bytes);
    EXPECT_EQ(folder->file("view.json"), bytes);
  }
  folder->set_file("presets.json", "{}");
  EXPECT_TRUE(load.read_presets(store).has_value());
  EXPECT_TRUE(load.warnings.empty());
  EXPECT_EQ(library::corrupt_name("prefs.json", 0), "prefs.json.corrupt-0");
}

TEST(SettingsLoad, DamagedCopyThatCannotBeWrittenProtectsTheFile) {
  auto folder = std::make_shared<catalog::MemFolder>();
  folder->set_file("prefs.json", "{oops");
  SwitchedStore store(folder, std::make_shared<bool>(false), std::make_shared<bool>(true));
  library::SettingsLoad load;
  EXPECT_FALSE(load.read_prefs(store).has_value());
  ASSERT_EQ(load.warnings.size(), 1u);
  EXPECT_TRUE(load.warnings[0].starts_with("prefs.json is damaged (")) << load.warnings[0];
  EXPECT_TRUE(load.warnings[0].ends_with(
      ") and couldn't be set aside (Input/output error). Pellora uses the defaults and won't overwrite the file."))
      << load.warnings[0];
  EXPECT_EQ(load.unreadable, std::vector<std::string>{"prefs.json"});
}

// ---- Opening a real folder ---------------------------------------------------------

TEST(LibraryOpen, GarbagePrefsAreKeptAsideUntilTheNextSave) {
  TempRoot tmp("garbage");
  const fs::path dir = tmp.root / "Lib";
  fs::create_directories(dir);
  const std::string garbage = "{\"cacheMb\": 12, \x01 not json";
  write_file(dir / "prefs.json", garbage);
  Session s;
  ASSERT_TRUE(s.open_library(dir, false));
  auto warnings = s.take_library_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  const auto at = warnings[0].find("prefs.json.corrupt-");
  ASSERT_NE(at, std::string::npos) << warnings[0];
  const std::string kept = warnings[0].substr(at, warnings[0].find(',', at) - at);
  EXPECT_EQ(read_file(dir / kept), garbage);
  EXPECT_EQ(read_file(dir / "prefs.json"), garbage);
  EXPECT_TRUE(s.take_library_warnings().empty());
  EXPECT_EQ(s.forget_after_days, 30u);
  EXPECT_EQ(s.cache_mb, 0u);

  ASSERT_TRUE(s.set_cache_mb(512));
  auto saved = library::read_prefs_file(read_file(dir / "prefs.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->cache_mb, 512u);
  EXPECT_EQ(saved->forget_local_days, 30u);
}

TEST(LibraryOpen, UnreadablePrefsAreNeverOverwritten) {
  TempRoot tmp("unreadable");
  const fs::path dir = tmp.root / "Lib";
  fs::create_directories(dir / "prefs.json");
  Session s;
  ASSERT_TRUE(s.open_library(dir, false));
  auto warnings = s.take_library_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("prefs.json couldn't be read (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(
      "). Pellora uses the defaults for now and won't overwrite the file; reopen the library to try again."));
  s.forget_after_days = 10;
  auto refused = s.save_prefs();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "prefs: prefs.json couldn't be read when the library opened, so it isn't overwritten; reopen the "
            "library to save preferences");
  EXPECT_EQ(s.forget_after_days, 10u);
  EXPECT_TRUE(fs::is_directory(dir / "prefs.json"));
}

TEST(LibraryOpen, PrefsRoundTripThroughAReopen) {
  TempRoot tmp("prefs");
  const fs::path dir = tmp.root / "Lib";
  {
    Session s;
    ASSERT_TRUE(s.open_library(dir, false));
    s.xmp_auto_write = true;
    s.keyword_sets.push_back({"Travel", {"sea"}});
    s.import_defaults.copyright = "Ann";
    s.hold_view = true;
    s.forget_after_days = 0;
    ASSERT_TRUE(s.save_prefs());
    ASSERT_TRUE(s.close_library());
  }
  Session s;
  ASSERT_TRUE(s.open_library(dir, false));
  EXPECT_TRUE(s.xmp_auto_write);
  ASSERT_EQ(s.keyword_sets.size(), 1u);
  EXPECT_EQ(s.import_defaults.copyright, "Ann");
  EXPECT_TRUE(s.hold_view);
  EXPECT_EQ(s.forget_after_days, 0u);
  EXPECT_TRUE(s.take_library_warnings().empty());
  // Values of a library opened before do not survive into the next.
  const fs::path other = tmp.root / "Other";
  ASSERT_TRUE(s.open_library(other, false));
  EXPECT_FALSE(s.xmp_auto_write);
  EXPECT_TRUE(s.keyword_sets.empty());
  EXPECT_EQ(s.forget_after_days, 30u);
}

TEST(LibraryOpen, ViewIsWrittenOnlyAtCloseAndOnlyWhenChanged) {
  TempRoot tmp("view");
  const fs::path dir = tmp.root / "Lib";
  Session s;
  ASSERT_TRUE(s.open_library(dir, false));
  fixtures::add_photos(s, 3);
  ASSERT_TRUE(s.compact_library());
  ASSERT_TRUE(s.close_library());
  EXPECT_FALSE(fs::exists(dir / "view.json"));
  s.selection = view::Selection::single(2);
  s.sort.ascending = true;
  ASSERT_TRUE(s.close_library());
  ASSERT_TRUE(fs::exists(dir / "view.json"));
  const auto first = fs::last_write_time(dir / "view.json");
  fs::remove(dir / "view.json");
  ASSERT_TRUE(s.close_library());
  EXPECT_FALSE(fs::exists(dir / "view.json"));
  (void)first;

  // Reopening restores the view; ids of vanished photos are dropped.
  s.selection = view::Selection{{9, 2, 3}, 3};
  ASSERT_TRUE(s.close_library());
  Session again;
  s = Session();
  ASSERT_TRUE(again.open_library(dir, false));
  EXPECT_EQ(again.selection.ids, (std::vector<PhotoId>{2, 3}));
  EXPECT_EQ(again.selection.active, PhotoId{3});
  EXPECT_TRUE(again.sort.ascending);
  // An active photo that vanished gives way to the first visible photo,
  // which becomes the whole selection.
  again.selection = view::Selection{{2, 3}, 9};
  ASSERT_TRUE(again.close_library());
  Session third;
  again = Session();
  ASSERT_TRUE(third.open_library(dir, false));
  ASSERT_FALSE(third.visible().empty());
  EXPECT_EQ(third.selection, view::Selection::single(third.visible().front()));
}

TEST(LibraryOpen, EmptyViewSelectsTheFirstVisiblePhoto) {
  TempRoot tmp("firstvisible");
  const fs::path dir = tmp.root / "Lib";
  {
    Session s;
    ASSERT_TRUE(s.open_library(dir, false));
    fixtures::add_photos(s, 3);
    ASSERT_TRUE(s.compact_library());
  }
  write_file(dir / "view.json", R"({"source":{"kind":"libraryFolder"},"library_folder":"   "})");
  Session s;
  ASSERT_TRUE(s.open_library(dir, false));
  EXPECT_TRUE(s.take_library_warnings().empty());
  EXPECT_EQ(s.source, view::LibrarySource::all());
  EXPECT_FALSE(s.library_folder.has_value());
  ASSERT_TRUE(s.selection.active.has_value());
  EXPECT_EQ(s.selection.ids.size(), 1u);
  EXPECT_EQ(s.selection.ids.front(), *s.selection.active);
}

TEST(LibraryOpen, PresetsAreRestoredAndSavedOnlyWhenTheirBytesChange) {
  TempRoot tmp("presets");
  const fs::path dir = tmp.root / "Lib";
  fs::create_directories(dir);
  write_file(dir / "presets.json", R"({
    "user": [{"id":"look.a","name":"Dup of built-in","group":"g","settings":{}},
             {"id":"u1","name":"One","group":"g","settings":{}},
             {"id":"u1","name":"Again","group":"g","settings":{}}],
    "favorites": ["look.a"],
    "profileFavorites": ["qv.vivid", "nope"],
    "profileRecent": ["qv.color","qv.neutral","qv.vivid","qv.landscape","qv.portrait","qv.mono","x","qv.bw.soft"]
  })");
  Session s;
  develop::presets::Preset builtin;
  builtin.id = "look.a";
  builtin.builtin = true;
  develop::presets::Preset other = builtin;
  other.id = "look.b";
  other.favorite = true;
  s.presets = {builtin, other};
  ASSERT_TRUE(s.open_library(dir, false));
  ASSERT_EQ(s.presets.size(), 3u);
  EXPECT_TRUE(s.presets[0].favorite);
  EXPECT_FALSE(s.presets[1].favorite);
  EXPECT_EQ(s.presets[2].name, "One");
  EXPECT_EQ(s.profile_favorites, std::vector<std::string>{"qv.vivid"});
  EXPECT_EQ(s.profile_recent,
            (std::vector<std::string>{"qv.color", "qv.neutral", "qv.vivid", "qv.landscape", "qv.portrait"}));

  // Nothing is written at opening or by a persist without changes.
  fs::remove(dir / "presets.json");
  ASSERT_TRUE(s.persist());
  EXPECT_FALSE(fs::exists(dir / "presets.json"));
  // The first change always writes; a change that builds the same bytes
  // writes nothing but is recorded.
  s.profile_favorites.push_back("qv.mono");
  ASSERT_TRUE(s.persist());
  ASSERT_TRUE(fs::exists(dir / "presets.json"));
  auto written = library::read_presets_file(read_file(dir / "presets.json"));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->favorites, std::vector<std::string>{"look.a"});
  ASSERT_EQ(written->user.size(), 1u);
  EXPECT_EQ(written->profile_favorites, (std::vector<std::string>{"qv.vivid", "qv.mono"}));
  fs::remove(dir / "presets.json");
  s.presets_generation = PRESET_GENERATION.fetch_add(1);
  ASSERT_TRUE(s.persist());
  EXPECT_FALSE(fs::exists(dir / "presets.json"));
  EXPECT_EQ(s.library->presets_saved.generation, s.presets_generation);
}

TEST(LibraryOpen, VersionsOfTwoLoadsNeverMeet) {
  TempRoot tmp("versions");
  Session s;
  ASSERT_TRUE(s.open_library(tmp.root / "A", false));
  const std::uint64_t first = s.catalog.version();
  EXPECT_GE(first, std::uint64_t{1} << 32);
  EXPECT_EQ(first % (std::uint64_t{1} << 32), 0u);
  ASSERT_TRUE(s.open_library(tmp.root / "A", false));
  EXPECT_GT(s.catalog.version(), first);
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// catalog.snap is replaced through a fresh file, so a rewrite shows as a
// new inode.
TEST(LibraryClose, TheClosingSnapshotIsWrittenOnlyWhenItWouldChangeTheFile) {
  TempRoot tmp("closing");
  const fs::path dir = tmp.root / "Lib";
  const fs::path snap = dir / "catalog.snap";
  const auto rate = [](Session& s, catalog::PhotoId id, std::uint8_t stars) {
    catalog::Op op(catalog::ops::SetRating{id, stars});
    ASSERT_TRUE(s.catalog.apply(op));
    s.applied_ops.push_back(std::move(op));
    ASSERT_TRUE(s.persist());
  };
  {
    Session s;
    ASSERT_TRUE(s.open_library(dir, false));
    fixtures::add_photos(s, 30);
    ASSERT_TRUE(s.compact_library());
    const ino_t compacted = inode_of(snap);
    ASSERT_NE(compacted, 0u);
    ASSERT_TRUE(s.close_library());
    EXPECT_EQ(inode_of(snap), compacted) << "nothing changed since the last snapshot";
  }
  {
    Session s;
    ASSERT_TRUE(s.open_library(dir, false));
    const ino_t before = inode_of(snap);
    rate(s, 7, 4);
    ASSERT_TRUE(s.close_library());
    EXPECT_NE(inode_of(snap), before) << "a logged change is folded into the closing snapshot";
    EXPECT_EQ(read_file(dir / "catalog.log"), "");
  }
  {
    // A background snapshot still running at close covers every record:
    // closing waits for it and writes nothing more.
    Session s;
    ASSERT_TRUE(s.open_library(dir, false));
    rate(s, 8, 2);
    ASSERT_TRUE(s.library->journal.snapshot_in_background(s.catalog));
    ASSERT_TRUE(s.close_library());
    EXPECT_EQ(read_file(dir / "catalog.log"), "");
  }
  Session s;
  ASSERT_TRUE(s.open_library(dir, false));
  EXPECT_EQ(s.catalog.photo(7)->rating, 4);
  EXPECT_EQ(s.catalog.photo(8)->rating, 2);
  EXPECT_EQ(s.catalog.photos().size(), 30u);
}

TEST(LibraryOpen, CacheSizes) {
  EXPECT_EQ(library::cache_bytes(0), 2147483648ull);
  EXPECT_EQ(library::cache_bytes(1), 1048576ull);
  EXPECT_EQ(library::cache_bytes(512), 536870912ull);
}

TEST(LibraryCheck, Folders) {
  TempRoot tmp("check");
  Session s;
  EXPECT_EQ(s.check_library(tmp.root / "new"), tmp.root / "new");
  write_file(tmp.root / "note.txt", "x");
  EXPECT_EQ(s.check_library(tmp.root / "note.txt").error().display(),
            (tmp.root / "note.txt").string() + " is a file; a library is a folder");
  fs::create_directories(tmp.root / "other");
  write_file(tmp.root / "other" / "a.jpg", "x");
  EXPECT_TRUE(s.check_library(tmp.root / "other"));
  ASSERT_TRUE(s.open_library(tmp.root / "Lib", false));
  EXPECT_TRUE(s.check_library(tmp.root / "Lib"));
  Session other;
  auto refused = other.check_library(tmp.root / "Lib");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::Locked);
  // The refusal left no lock behind in the second session.
  ASSERT_TRUE(s.close_library());
  s = Session();
  EXPECT_TRUE(other.check_library(tmp.root / "Lib"));
  EXPECT_TRUE(other.open_library(tmp.root / "Lib", false));
}

TEST(LibraryCheck, LightroomCatalogFoldersAreRefused) {
  TempRoot tmp("lightroom");
  const fs::path lr = tmp.root / "Lightroom";
  fs::create_directories(lr);
  write_file(lr / "Lightroom Catalog.lrcat", "SQLite format 3");
  Session s;
  auto opened = s.open_library(lr, false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), EngineError::Kind::LightroomCatalog);
  EXPECT_FALSE(fs::exists(lr / "catalog.snap"));
  auto checked = s.check_library(lr / "Lightroom Catalog.lrcat");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), EngineError::Kind::LightroomCatalog);
}

TEST(LibraryOpen, SmartPreviewFolder) {
  TempRoot tmp("smart");
  const fs::path dir = tmp.root / "Lib";
  Session s;
  ASSERT_TRUE(s.open_library(dir, false));
  EXPECT_EQ(s.media->smart_folder(), dir / "Smart Previews");
  s.smart_previews_location = tmp.root / "Elsewhere";
  ASSERT_TRUE(s.save_prefs());
  ASSERT_TRUE(s.open_library(dir, false));
  EXPECT_EQ(s.media->smart_folder(), tmp.root / "Elsewhere");
}

// ---- Queued changes when another library opens -------------------------------------

struct FailingLibrary {
  std::shared_ptr<catalog::MemFolder> folder = std::make_shared<catalog::MemFolder>();
  std::shared_ptr<bool> fail_append = std::make_shared<bool>(false);
  std::shared_ptr<bool> fail_write = std::make_shared<bool>(false);
  Session session;
  FailingLibrary() {
    LibraryStores stores{"/mem", std::make_unique<SwitchedStore>(folder, fail_append, fail_write),
                         std::make_unique<catalog::MemStore>(folder), false};
    std::optional<catalog::LibraryLock> no_lock;
    EXPECT_TRUE(session.open_stores(std::move(stores), false, no_lock));
  }
  std::size_t photos_on_disk() const {
    auto reopened = catalog::Journal::open(std::make_unique<catalog::MemStore>(folder));
    EXPECT_TRUE(reopened.has_value());
    return reopened ? reopened->catalog.photos().size() : 0;
  }
};

TEST(LibrarySwitch, UnloggedChangesAreSavedBeforeTheSwitch) {
  TempRoot tmp("switch");
  FailingLibrary lib;
  *lib.fail_append = true;
  ASSERT_TRUE(lib.session.apply_system(catalog::Op(catalog::ops::AddPhoto{fixtures::plain_photo(5)})));
  auto failed = lib.session.persist();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineError::Kind::NotSaved);
  ASSERT_TRUE(lib.session.unsaved().has_value());
  ASSERT_TRUE(lib.session.open_library(tmp.root / "Next", false));
  EXPECT_EQ(lib.photos_on_disk(), 1u);
}

TEST(LibrarySwitch, RefusedWhenNothingCanTakeTheQueue) {
  TempRoot tmp("refuse");
  FailingLibrary lib;
  *lib.fail_append = true;
  *lib.fail_write = true;
  ASSERT_TRUE(lib.session.apply_system(catalog::Op(catalog::ops::AddPhoto{fixtures::plain_photo(5)})));
  (void)lib.session.persist();
  auto refused = lib.session.open_library(tmp.root / "Next", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::NotSaved);
  ASSERT_TRUE(lib.session.library.has_value());
  EXPECT_EQ(lib.session.library->dir, fs::path("/mem"));
  EXPECT_EQ(lib.session.applied_ops.size(), 1u);
  EXPECT_FALSE(fs::exists(tmp.root / "Next" / "catalog.snap"));
  // Once the disk works again, the switch goes through with the change.
  *lib.fail_append = false;
  *lib.fail_write = false;
  ASSERT_TRUE(lib.session.open_library(tmp.root / "Next", false));
  EXPECT_EQ(lib.photos_on_disk(), 1u);
}

}  // namespace
}  // namespace osprane::engine
