#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/model/photo.h"
#include "engine/import/commit.h"
#include "engine/import/job.h"
#include "engine/import/launch.h"
#include "engine/import/options.h"
#include "engine/import/place.h"
#include "engine/import/prepare.h"
#include "engine/import/scan.h"
#include "engine/import/supported.h"
#include "engine/media.h"
#include "engine/session.h"
#include "preview/hash.h"

namespace osprane::engine::import {
namespace {

namespace fs = std::filesystem;
using catalog::model::Photo;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "osprane-import-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name in the folder, hidden ones included.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

Photo photo_at(std::optional<std::string> captured, std::string imported) {
  Photo p = Photo::make(1, catalog::model::Source::file("/x/IMG_1.JPG"), "IMG_1.JPG", "JPEG", 10, 10, imported);
  p.captured = std::move(captured);
  return p;
}

// ---- options ----------------------------------------------------------------

TEST(ImportOptions, OrganizeParsesItsTextForms) {
  using K = Organize::Kind;
  struct Case {
    std::string_view text;
    std::optional<K> kind;
    std::string_view tmpl;
  };
  const Case cases[] = {
      {"day", K::ByDate, ""},        {"date", K::ByDate, ""},      {"byDay", K::ByDate, ""},
      {"month", K::ByMonth, ""},     {"byMonth", K::ByMonth, ""},  {"flat", K::Flat, ""},
      {"none", K::Flat, ""},         {"intoOneFolder", K::Flat, ""}, {"Date", std::nullopt, ""},
      {"BYDAY", std::nullopt, ""},   {" day", std::nullopt, ""},   {"photos", std::nullopt, ""},
      {"", std::nullopt, ""},        {"  2026/x  ", K::Custom, "2026/x"}, {"photos/", K::Custom, "photos/"},
      {"{date:%Y}", K::Custom, "{date:%Y}"}, {"a\\b", K::Custom, "a\\b"},
  };
  for (const Case& c : cases) {
    auto parsed = Organize::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind) << c.text;
    EXPECT_EQ(parsed->tmpl, c.tmpl) << c.text;
  }
}

TEST(ImportOptions, OrganizeFoldersFromCaptureOrImportTime) {
  const Organize by_date{Organize::Kind::ByDate, {}};
  const Organize by_month{Organize::Kind::ByMonth, {}};
  const Photo captured = photo_at("2026-01-14T08:00:00", "2026-03-01T10:00:00");
  EXPECT_EQ(by_date.folders(captured), (std::vector<std::string>{"2026", "2026-01-14"}));
  EXPECT_EQ(by_month.folders(captured), (std::vector<std::string>{"2026", "2026-01"}));
  const Photo uncaptured = photo_at(std::nullopt, "2026-03-01T10:00:00");
  EXPECT_EQ(by_date.folders(uncaptured), (std::vector<std::string>{"2026", "2026-03-01"}));
  EXPECT_EQ(by_month.folders(uncaptured), (std::vector<std::string>{"2026", "2026-03"}));
  const Photo short_date = photo_at("2026-01", "2026-03-01T10:00:00");
  EXPECT_EQ(by_date.folders(short_date), (std::vector<std::string>{"undated", "undated"}));
  EXPECT_EQ(by_month.folders(short_date), (std::vector<std::string>{"undated", "undated"}));
  // Byte 10 inside a character: no day.
  const Photo cut = photo_at("2026-01-1\xC3\xA9", "x");
  EXPECT_EQ(by_date.folders(cut), (std::vector<std::string>{"undated", "undated"}));
  EXPECT_TRUE((Organize{Organize::Kind::Flat, {}}.folders(captured).empty()));
  EXPECT_EQ(Organize::parse("photos/")->folders(captured), (std::vector<std::string>{"photos"}));
  EXPECT_EQ(Organize::parse("{date:%Y}/{date:%Y%m%d}")->folders(captured),
            (std::vector<std::string>{"2026", "20260114"}));
  EXPECT_TRUE(Organize::parse(" / . /../\\ ")->folders(captured).empty());
}

TEST(ImportOptions, SupportedExtensions) {
  for (const char* yes : {"IMG_0001.CR3", "a.JPEG", "b.Tif", "x/y.dng", "c.3fr"}) EXPECT_TRUE(is_supported(yes)) << yes;
  for (const char* no : {"clip.mov", "IMG_0001", ".jpg", "a.jpg.xmp"}) EXPECT_FALSE(is_supported(no)) << no;
}

// ---- the walk ----------------------------------------------------------------

TEST(ImportWalk, AscendingDepthFirstWithoutHiddenOrRepeats) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "card";
  for (const char* f : {"Zeta.jpg", "alpha.jpg", "a.jpg", "B/one.jpg", "B/two.png", ".hidden.jpg", ".h/x.jpg",
                        "notes.txt", "c/d/e.nef"}) {
    write_file(root / f, "x");
  }
  const std::vector<std::string> chosen = {root.string(), (root / "a.jpg").string(), root.string(),
                                           (tmp.path() / "nothing.jpg").string(), (root / "notes.txt").string()};
  const auto found = expand(chosen, std::nullopt);
  const std::vector<std::string> want = {
      (root / "B/one.jpg").string(), (root / "B/two.png").string(), (root / "Zeta.jpg").string(),
      (root / "a.jpg").string(),     (root / "alpha.jpg").string(), (root / "c/d/e.nef").string(),
      (tmp.path() / "nothing.jpg").string(), (root / "notes.txt").string()};
  EXPECT_EQ(found, want);
}

TEST(ImportWalk, ListingCallbackReportsHiddenEntriesAndLinksAsOther) {
  TempFolder tmp;
  write_file(tmp.path() / "a.jpg", "x");
  write_file(tmp.path() / ".b.jpg", "x");
  fs::create_directory(tmp.path() / "sub");
  fs::create_symlink(tmp.path() / "a.jpg", tmp.path() / "link.jpg");
  std::map<std::string, walk::EntryKind> seen;
  bool all_complete = true;
  const ListingCallback callback = [&](const fs::path&, const std::vector<ListedEntry>& entries, bool complete) {
    for (const auto& e : entries) seen[e.path.filename().string()] = e.kind;
    all_complete = all_complete && complete;
  };
  const std::vector<std::string> chosen = {tmp.path().string()};
  const auto result = expand_noting(chosen, std::nullopt, kWalkLevels, kWalkEntries, &callback);
  EXPECT_EQ(seen[".b.jpg"], walk::EntryKind::File);
  EXPECT_EQ(seen["sub"], walk::EntryKind::Folder);
  EXPECT_EQ(seen["link.jpg"], walk::EntryKind::Other);
  EXPECT_TRUE(all_complete);
  EXPECT_EQ(result.paths, (std::vector<std::string>{(tmp.path() / "a.jpg").string(), (tmp.path() / "link.jpg").string()}));
}

TEST(ImportWalk, LinksAndTheLibraryAreLeftOutWhereTheyWouldRepeat) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "root";
  write_file(root / "a.jpg", "x");
  write_file(root / "Library/Originals/in.jpg", "x");
  fs::create_directory_symlink(root, root / "loop");
  fs::create_directory_symlink(root / "Library", root / "lib-link");
  fs::create_symlink(root / "gone.jpg", root / "broken.jpg");
  const std::vector<std::string> chosen = {root.string(), (root / "Library/Originals/in.jpg").string()};
  const auto found = expand(chosen, root / "Library");
  EXPECT_EQ(found, (std::vector<std::string>{(root / "a.jpg").string(), (root / "broken.jpg").string(),
                                              (root / "Library/Originals/in.jpg").string()}));
  const std::vector<std::string> library_only = {(root / "Library").string()};
  EXPECT_TRUE(expand(library_only, root / "Library").empty());
}

TEST(ImportWalk, StopsAtTheLevelAndEntryLimits) {
  TempFolder tmp;
  fs::path deep = tmp.path();
  for (int i = 0; i < 31; ++i) deep /= "d";
  write_file(deep / "at32.jpg", "x");  // 32 levels below: found
  write_file(deep / "d" / "at33.jpg", "x");
  const std::vector<std::string> chosen = {tmp.path().string()};
  auto result = expand_noting(chosen, std::nullopt, kWalkLevels, kWalkEntries, nullptr);
  EXPECT_EQ(result.paths, std::vector<std::string>{(deep / "at32.jpg").string()});
  EXPECT_TRUE(result.truncated);

  TempFolder flat;
  for (int i = 0; i < 5; ++i) write_file(flat.path() / ("f" + std::to_string(i) + ".jpg"), "x");
  write_file(flat.path() / "z/late.jpg", "x");
  std::vector<bool> completes;
  const ListingCallback callback = [&](const fs::path&, const std::vector<ListedEntry>&, bool complete) {
    completes.push_back(complete);
  };
  const std::vector<std::string> flat_chosen = {flat.path().string()};
  auto limited = expand_noting(flat_chosen, std::nullopt, kWalkLevels, 3, &callback);
  EXPECT_TRUE(limited.truncated);
  EXPECT_LE(limited.paths.size(), 3u);
  EXPECT_EQ(completes, std::vector<bool>{false});
  auto exact = expand_noting(flat_chosen, std::nullopt, kWalkLevels, 7, nullptr);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.paths.size(), 6u);
}

// Generated trees: every supported file once, in ascending path order,
// truncated exactly when a limit was hit.
TEST(ImportWalk, GeneratedTreesHoldTheWalkProperties) {
  std::mt19937 rng(20261217);
  const char* names[] = {"a.jpg", "B.CR3", "c.txt", ".h.jpg", "d.png", "E.tif", "f", "g.xmp", "Z.nef"};
  for (int round = 0; round < 40; ++round) {
    TempFolder tmp;
    std::set<std::string> expected;
    std::size_t entries = 0;
    std::size_t deepest_folder = 0;
    std::function<void(const fs::path&, std::size_t)> grow = [&](const fs::path& folder, std::size_t depth) {
      fs::create_directories(folder);
      const int files = static_cast<int>(rng() % 5);
      for (int i = 0; i < files; ++i) {
        const std::string name = std::to_string(rng() % 100) + names[rng() % std::size(names)];
        if (fs::exists(folder / name)) continue;
        write_file(folder / name, "x");
        ++entries;
        if (name[0] != '.' && is_supported(name)) expected.insert((folder / name).string());
      }
      if (depth < 6) {
        const int subs = static_cast<int>(rng() % 3);
        for (int i = 0; i < subs; ++i) {
          const std::string name = (rng() % 5 == 0 ? "." : "") + std::string("s") + std::to_string(i);
          ++entries;
          if (name[0] == '.') {
            fs::create_directories(folder / name);
            write_file(folder / name / "in.jpg", "x");
            continue;
          }
          deepest_folder = std::max(deepest_folder, depth + 1);
          grow(folder / name, depth + 1);
        }
      }
    };
    grow(tmp.path(), 0);
    const std::size_t levels = 1 + rng() % 7;
    const std::size_t limit = entries + (rng() % 2 == 0 ? 0 : 5);
    const std::vector<std::string> chosen = {tmp.path().string()};
    const auto result = expand_noting(chosen, std::nullopt, levels, limit, nullptr);
    const bool level_hit = deepest_folder >= levels;
    EXPECT_EQ(result.truncated, level_hit) << "round " << round;
    std::vector<fs::path> as_paths(result.paths.begin(), result.paths.end());
    EXPECT_TRUE(std::is_sorted(as_paths.begin(), as_paths.end())) << "round " << round;
    EXPECT_EQ(std::set<std::string>(result.paths.begin(), result.paths.end()).size(), result.paths.size());
    for (const auto& p : result.paths) {
      EXPECT_TRUE(expected.contains(p)) << p;
      const fs::path relative = fs::path(p).lexically_relative(tmp.path());
      const auto depth = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
      EXPECT_LE(depth, levels) << p;
    }
    if (!level_hit) {
      EXPECT_EQ(result.paths.size(), expected.size()) << "round " << round;
    }
    // One entry short of the total always stops the walk.
    if (entries > 0) {
      EXPECT_TRUE(expand_noting(chosen, std::nullopt, 64, entries - 1, nullptr).truncated);
      EXPECT_FALSE(expand_noting(chosen, std::nullopt, 64, entries, nullptr).truncated);
    }
  }
}

// ---- placing originals ----------------------------------------------------------

TEST(ImportPlace, NamesAreNumberedBeforeTheirExtension) {
  struct Case {
    std::string_view name;
    std::string_view stem;
    std::string_view suffix;
  };
  for (const Case& c : {Case{"a.b.jpg", "a.b", ".jpg"}, Case{".hidden", ".hidden", ""}, Case{"photo", "photo", ""},
                        Case{"IMG_0042.CR3", "IMG_0042", ".CR3"}}) {
    auto [stem, suffix] = import_move::split_free_name(c.name);
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(suffix, c.suffix);
  }
  for (const char* n : {"IMG_0042.CR3", "img_0042-1.cr3", "IMG_0042-7-2.cr3"}) EXPECT_EQ(name_key(n), "img_0042") << n;
  EXPECT_EQ(name_key("-1.jpg"), "-1");
  EXPECT_EQ(name_key("photo"), "photo");
}

TEST(ImportPlace, CopyNeverReplacesAndLeavesNoPartialFile) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "src/IMG_0042.CR3";
  write_file(src, "original bytes");
  const fs::path dest = tmp.path() / "dest";
  write_file(dest / "IMG_0042.CR3", "original bytes");  // identical, still kept
  write_file(dest / "IMG_0042-1.CR3", "other");
  const auto written = import_move::copy_new(src, dest, "IMG_0042.CR3", preview::hash_bytes(std::string("original bytes")));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->filename(), "IMG_0042-2.CR3");
  EXPECT_EQ(read_file(dest / "IMG_0042-1.CR3"), "other");
  EXPECT_EQ(read_file(*written), "original bytes");
  EXPECT_EQ(names_in(dest), (std::set<std::string>{"IMG_0042.CR3", "IMG_0042-1.CR3", "IMG_0042-2.CR3"}));
  struct stat a {}, b {};
  ASSERT_EQ(::stat(src.c_str(), &a), 0);
  ASSERT_EQ(::stat(written->c_str(), &b), 0);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
}

TEST(ImportPlace, StagedCopiesStayHiddenUntilFlushedAndNamed) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "IMG_7.JPG";
  write_file(src, "seven");
  const fs::path dest = tmp.path() / "dest";
  write_file(dest / "IMG_7.JPG", "someone else's");
  auto partial = import_move::stage_copy(src, dest, "IMG_7.JPG", preview::hash_bytes(std::string("seven")),
                                         import_move::Flush::Later);
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->parent_path(), dest);
  EXPECT_TRUE(import_move::partial_writer(partial->filename().string()));
  EXPECT_EQ(read_file(*partial), "seven");
  // A walk of the folder sees only what was there.
  EXPECT_EQ(expand(std::vector<std::string>{dest.string()}, std::nullopt),
            std::vector<std::string>{(dest / "IMG_7.JPG").string()});
  const std::vector<fs::path> partials = {*partial, dest / ".gone.qv-partial-1-1"};
  const auto flushed = import_move::flush_staged(partials);
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_FALSE(flushed[0]);
  EXPECT_TRUE(flushed[1]);
  const auto named = import_move::publish_staged(*partial, src, dest, "IMG_7.JPG");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, dest / "IMG_7-1.JPG");
  EXPECT_EQ(read_file(*named), "seven");
  EXPECT_EQ(read_file(dest / "IMG_7.JPG"), "someone else's");
  EXPECT_EQ(names_in(dest), (std::set<std::string>{"IMG_7.JPG", "IMG_7-1.JPG"}));
}

TEST(ImportPlace, ACopyThatDiffersFromTheProbeIsRemoved) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "a.jpg";
  write_file(src, "changed since probing");
  const auto written = import_move::copy_new(src, tmp.path() / "dest", "a.jpg", preview::hash_bytes(std::string("old")));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("the copy differs from the original as it was read for the import"), std::string::npos);
  EXPECT_NE(written.error().find("(nothing was imported from it; the original is untouched)"), std::string::npos);
  EXPECT_TRUE(names_in(tmp.path() / "dest").empty());
  EXPECT_EQ(read_file(src), "changed since probing");
}

TEST(ImportPlace, PipesAndDevicesAreNotRegularFiles) {
  TempFolder tmp;
  const fs::path fifo = tmp.path() / "x.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", tmp.path() / "z.jpg");
  for (const fs::path& p : {fifo, tmp.path() / "z.jpg"}) {
    const auto copied = import_move::copy_new(p, tmp.path() / "dest", p.filename().string(), std::nullopt);
    ASSERT_FALSE(copied);
    EXPECT_NE(copied.error().find("not a regular file"), std::string::npos) << copied.error();
    EXPECT_EQ(not_regular(p.string()), std::optional<std::string>("not a regular file"));
  }
  auto hook = std::make_shared<const files::Prober>(
      [](const std::string&) -> files::ProbeResult { return files::ProbeInfo{}; });
  const std::vector<std::string> paths = {fifo.string(), (tmp.path() / "z.jpg").string()};
  for (const auto& r : probe_with(hook, paths)) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a regular file");
  }
}

TEST(ImportPlace, PartialNamesAreRecognisedExactly) {
  struct Case {
    std::string_view name;
    std::optional<long> writer;
  };
  for (const Case& c : {Case{".IMG_1.CR3.qv-partial-4242-0", 4242}, Case{".a.qv-partial-1-17", 1},
                        Case{".x.qv-partial-12-3.qv-partial-77-9", 77}, Case{"IMG_1.CR3.qv-partial-4242-0", std::nullopt},
                        Case{"..qv-partial-4242-0", std::nullopt}, Case{".a.qv-partial-4242", std::nullopt},
                        Case{".a.qv-partial--1", std::nullopt}, Case{".a.qv-partial-42-", std::nullopt},
                        Case{".a.qv-partial-4x-1", std::nullopt}, Case{".a.qv-partial-0-1", std::nullopt},
                        Case{".a.qv-partial-42-1.jpg", std::nullopt}, Case{".a.qv-partial-99999999999-1", std::nullopt}}) {
    EXPECT_EQ(import_move::partial_writer(c.name), c.writer) << c.name;
  }
}

TEST(ImportPlace, TidyingRemovesOnlyPartialFilesOfGoneProcesses) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "Originals";
  // A process id no running process has: a child that has been reaped.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string gone = std::to_string(child);
  const std::string alive = std::to_string(::getppid());
  write_file(root / "2024/2024-05-17" / (".IMG_1.JPG.qv-partial-" + gone + "-0"), "half");
  write_file(root / "2024" / (".a.jpg.qv-partial-" + gone + "-12"), "half");
  write_file(root / "2024/2024-05-17/IMG_1.JPG", "photo");
  write_file(root / "2024/2024-05-17" / ("IMG_2.JPG.qv-partial-" + gone + "-0"), "not hidden: not ours");
  write_file(root / "2024/2024-05-17" / (".b.jpg.qv-partial-" + alive + "-0"), "a running writer");
  write_file(root / "2024/2024-05-17" / (".c.jpg.qv-partial-" + std::to_string(::getpid()) + "-0"), "ours, running");
  fs::create_directories(root / "2024" / (".d.qv-partial-" + gone + "-1"));  // a folder is left alone
  fs::create_symlink(root / "2024/2024-05-17/IMG_1.JPG", root / (".e.qv-partial-" + gone + "-2"));
  write_file(tmp.path() / (".outside.qv-partial-" + gone + "-0"), "beside the tree");
  EXPECT_EQ(import_move::tidy_partials(root), 2u);
  EXPECT_EQ(names_in(root / "2024/2024-05-17"),
            (std::set<std::string>{"IMG_1.JPG", "IMG_2.JPG.qv-partial-" + gone + "-0", ".b.jpg.qv-partial-" + alive + "-0",
                                   ".c.jpg.qv-partial-" + std::to_string(::getpid()) + "-0"}));
  EXPECT_TRUE(fs::is_directory(root / "2024" / (".d.qv-partial-" + gone + "-1")));
  EXPECT_TRUE(fs::is_symlink(root / (".e.qv-partial-" + gone + "-2")));
  EXPECT_TRUE(fs::exists(tmp.path() / (".outside.qv-partial-" + gone + "-0")));
  EXPECT_EQ(import_move::tidy_partials(tmp.path() / "missing"), 0u);
}

TEST(ImportPlace, MoveInTwoPhasesWithSidecars) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "card/IMG_1.CR3";
  write_file(src, "raw");
  write_file(tmp.path() / "card/IMG_1.xmp", "stem sidecar");
  write_file(tmp.path() / "card/IMG_1.JPG", "jpeg twin");
  write_file(tmp.path() / "card/IMG_1.CR3.XMP", "full sidecar");
  write_file(tmp.path() / "lib/IMG_1.CR3", "someone else");
  const auto sidecars = import_move::sidecars_of(src);
  ASSERT_EQ(sidecars.size(), 2u);
  EXPECT_EQ(sidecars[0].first.filename(), "IMG_1.CR3.XMP");
  EXPECT_FALSE(sidecars[0].second);
  EXPECT_TRUE(sidecars[1].second);

  auto placed = import_move::place(src, tmp.path() / "lib", "IMG_1.CR3");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->dest.filename(), "IMG_1-1.CR3");
  EXPECT_TRUE(fs::exists(tmp.path() / "lib/IMG_1-1.xmp"));
  EXPECT_TRUE(fs::exists(tmp.path() / "lib/IMG_1-1.CR3.XMP"));
  EXPECT_TRUE(fs::exists(src));  // nothing removed before the commit

  auto notes = import_move::finish(*placed);
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_FALSE(fs::exists(src));
  EXPECT_FALSE(fs::exists(tmp.path() / "card/IMG_1.CR3.XMP"));
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ((*notes)[0].second, "also the sidecar of IMG_1.JPG: kept beside it");
  EXPECT_TRUE(fs::exists(tmp.path() / "card/IMG_1.xmp"));
  EXPECT_EQ(read_file(tmp.path() / "lib/IMG_1.CR3"), "someone else");
}

TEST(ImportPlace, RollbackKeepsOriginalsAndSidecarsThatWereThere) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "card/a.jpg";
  write_file(src, "photo");
  write_file(tmp.path() / "card/a.xmp", "same");
  write_file(tmp.path() / "lib/a.xmp", "same");
  auto placed = import_move::place(src, tmp.path() / "lib", "a.jpg");
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_EQ(placed->sidecars.size(), 1u);
  EXPECT_FALSE(placed->sidecars[0].created);
  ASSERT_TRUE(import_move::rollback(*placed));
  EXPECT_EQ(names_in(tmp.path() / "lib"), std::set<std::string>{"a.xmp"});
  EXPECT_TRUE(fs::exists(src));

  write_file(tmp.path() / "lib2/a.xmp", "different");
  auto refused = import_move::place(src, tmp.path() / "lib2", "a.jpg");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("a different sidecar is already at"), std::string::npos);
  EXPECT_EQ(names_in(tmp.path() / "lib2"), std::set<std::string>{"a.xmp"});

  // A placed file changed before finish keeps the original.
  auto again = import_move::place(src, tmp.path() / "lib3", "a.jpg");
  ASSERT_TRUE(again);
  fs::remove(again->dest);
  write_file(again->dest, "edited");
  auto finished = import_move::finish(*again);
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().find("is missing or changed: the original is kept"), std::string::npos);
  EXPECT_TRUE(fs::exists(src));
}

TEST(ImportPlace, InsideByComponentsOrResolved) {
  TempFolder tmp;
  fs::create_directories(tmp.path() / "lib/Originals");
  fs::create_directory_symlink(tmp.path() / "lib", tmp.path() / "alias");
  EXPECT_TRUE(import_move::inside(tmp.path() / "lib/Originals/x.jpg", tmp.path() / "lib"));
  EXPECT_TRUE(import_move::inside(tmp.path() / "alias/Originals", tmp.path() / "lib"));
  EXPECT_FALSE(import_move::inside(tmp.path() / "library/x.jpg", tmp.path() / "lib"));
}

// ---- probing ----------------------------------------------------------------

TEST(ImportProbe, ResultsStayInPathOrderAndCancelStopsTheRest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) paths.push_back("/nonexistent/" + std::to_string(i) + ".jpg");
  auto hook = std::make_shared<const files::Prober>([](const std::string& path) -> files::ProbeResult {
    files::ProbeInfo info;
    info.format = path;
    return info;
  });
  const auto results = probe_with(hook, paths);
  ASSERT_EQ(results.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(results[i]->format, paths[i]);

  std::atomic<bool> cancel{true};
  std::atomic<std::uint64_t> done{0};
  const auto cancelled = probe_all(hook, paths, done, cancel);
  ASSERT_EQ(cancelled.size(), paths.size());
  const std::string expect = fan_out(paths.size()) < 2 ? "cancelled" : "not probed";
  for (const auto& r : cancelled) EXPECT_EQ(r.error(), expect);

  const auto hookless = probe_with(nullptr, std::vector<std::string>{"a/b.cr3", "c"});
  EXPECT_EQ(hookless[0]->format, "CR3");
  EXPECT_EQ(hookless[1]->format, "");
}

// ---- the job and the whole import -------------------------------------------------

TEST(ImportJobCreate, RefusesWhatCannotBeDone) {
  Session session;
  ImportOptions copy;
  copy.mode = ImportMode::Copy;
  copy.destination = "   ";
  auto refused = ImportJob::create(session, copy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "copying or moving needs a destination folder or an open library");

  ImportOptions padded = copy;
  padded.destination = " /tmp/x ";
  padded.rename_start = 0;
  auto job = ImportJob::create(session, padded);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->destination, fs::path(" /tmp/x "));
  EXPECT_EQ(job->rename_counter, 1u);

  Session in_memory;
  in_memory.library_folder = "/somewhere";
  auto added = ImportJob::create(in_memory, copy);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->mode, ImportMode::Add);

  ImportOptions browse_move;
  browse_move.mode = ImportMode::Move;
  browse_move.local = true;
  browse_move.destination = "/tmp/x";
  auto browse = ImportJob::create(session, browse_move);
  ASSERT_FALSE(browse);
  EXPECT_EQ(browse.error().display(), "browsing a folder never moves its files");
}

TEST(ImportWith, CopiesOnceThenFindsEveryFileAgain) {
  TempFolder tmp;
  const fs::path card = tmp.path() / "card";
  write_file(card / "one.jpg", "first photo");
  write_file(card / "two.jpg", "second photo");
  write_file(card / "sub/again.jpg", "first photo");  // same content as one.jpg
  const fs::path dest = tmp.path() / "Originals";
  Session session = Session::with_fs(Session());
  // Probing stands in for the file probe: the content hash of the bytes.
  session.media->set_prober([](const std::string& path) -> files::ProbeResult {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    files::ProbeInfo info;
    info.format = "JPEG";
    info.file_size = bytes.size();
    info.content_hash = preview::hash_bytes(bytes).to_string();
    info.captured = "2024-05-17T09:03:07";
    return info;
  });
  ImportOptions options;
  options.mode = ImportMode::Copy;
  options.destination = dest.string();
  options.keywords = {"  Trip ", "trip"};
  const std::vector<std::string> chosen = {card.string()};
  auto first = import_with(session, chosen, options);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->imported.size(), 2u);
  ASSERT_EQ(first->duplicates.size(), 1u);
  EXPECT_EQ(first->duplicates[0].reason, "content");
  EXPECT_EQ(first->scanned, 3u);
  EXPECT_EQ(session.undo.back().label, "Add 2 Photos");
  EXPECT_EQ(names_in(dest / "2024/2024-05-17"), (std::set<std::string>{"one.jpg", "two.jpg"}));
  const auto photo = session.catalog.photo(first->imported[0]);
  EXPECT_EQ(photo->meta.keywords, std::vector<std::string>{"Trip"});
  EXPECT_EQ(*photo->source.path(), (dest / "2024/2024-05-17/one.jpg").string());

  auto second = import_with(session, chosen, options);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->imported.empty());
  EXPECT_EQ(second->duplicates.size(), 3u);
  EXPECT_EQ(session.undo.size(), 1u);  // nothing to commit, no step
  EXPECT_EQ(names_in(dest / "2024/2024-05-17"), (std::set<std::string>{"one.jpg", "two.jpg"}));

  const auto json = first->to_json();
  EXPECT_FALSE(json.find("moved"));
  EXPECT_TRUE(json.find("failed"));
  EXPECT_EQ(json.find("scanned")->as_u64(), 3u);
}

TEST(ImportWith, UndoLabels) {
  EXPECT_EQ(undo_label("Add", 1), "Add 1 Photo");
  EXPECT_EQ(undo_label("Restore", 3), "Restore 3 Photos");
  EXPECT_EQ(undo_label("Add", 0), "Add 0 Photos");
}

// ---- launch paths ----------------------------------------------------------------

TEST(ImportLaunch, RefusesDrivesAndTheHomeFolder) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(launch_path("  ", "/w", "/home/ann")));
  EXPECT_EQ(launch_path("x", std::nullopt, std::nullopt),
            LaunchPath(LaunchRefusal{"x", "a relative path, and the working folder is unknown"}));
  EXPECT_EQ(launch_path("/home/ann/", "/w", "/home/ann"), LaunchPath(LaunchRefusal{"/home/ann", "the whole home folder"}));
  EXPECT_EQ(launch_path("/a/b/../c", std::nullopt, std::nullopt), LaunchPath(std::string("/a/c")));
  EXPECT_EQ(launch_path("pics/./x", "/w", std::nullopt), LaunchPath(std::string("/w/pics/x")));
  const LaunchPath root = launch_path("/", std::nullopt, std::nullopt);
  if (!fs::exists("/DCIM") && !fs::exists("/dcim")) {
    EXPECT_EQ(root, LaunchPath(LaunchRefusal{"/", "a whole drive"}));
  }
}

}  // namespace
}  // namespace osprane::engine::import
