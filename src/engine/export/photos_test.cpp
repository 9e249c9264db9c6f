#include "engine/export/photos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace osprane::engine::exporting::photos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A runner that records each batch (its files and limit), answers with the
// scripted endings in turn, and moves an injected clock on by `step` per run.
struct FakeRunner {
  struct Call {
    std::vector<std::string> files;
    std::string album;
    std::chrono::seconds limit;
  };
  std::vector<std::expected<Output, RunError>> endings;  // the last repeats
  std::chrono::seconds step{0};
  std::vector<Call> calls;
  std::chrono::steady_clock::time_point now{};

  Clock clock() {
    return [this] { return now; };
  }
  Runner runner() {
    return [this](const std::vector<std::string>& args, std::chrono::seconds limit) {
      // After the script: marker, album, files.
      auto marker = std::find(args.begin(), args.end(), std::string(SCRIPT_MARKER));
      Call call;
      call.limit = limit;
      if (marker != args.end()) {
        call.album = *(marker + 1);
        call.files.assign(marker + 2, args.end());
      }
      const std::size_t i = std::min(calls.size(), endings.size() - 1);
      calls.push_back(call);
      now += step;
      auto ending = endings[i];
      if (ending && ending->out == "ids") {
        std::string out;
        for (const auto& f : call.files) out += "  id-" + fs::path(f).filename().string() + " \n\n";
        ending->out = out;
      }
      return ending;
    };
  }
};

Output ok_with_ids() { return Output{"ids", "", true, 0}; }
Output failed(std::string err, int code = 1) { return Output{"", std::move(err), true, code}; }

std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("/photos/f" + std::to_string(i) + ".jpg");
  return out;
}

struct TempFiles {
  fs::path dir;
  std::vector<std::string> files;
  explicit TempFiles(std::size_t n) {
    dir = fs::temp_directory_path() / ("osprane-photos-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = dir / ("e" + std::to_string(i) + ".jpg");
      std::ofstream(p) << "x";
      files.push_back(p.string());
    }
  }
  ~TempFiles() {
    std::error_code e;
    fs::remove_all(dir, e);
  }
  std::vector<json::Value> results() const {
    std::vector<json::Value> out;
    for (const auto& f : files) out.push_back(json::Value(json::Value::Object{{"path", json::Value(f)}}));
    return out;
  }
};

TEST(PhotosScript, BatchesAndTimeBudget) {
  struct Case {
    std::size_t files;
    std::vector<std::size_t> batches;
    std::int64_t first_limit;
  };
  const Case cases[] = {
      {450, {200, 200, 50}, 2850},
      {1, {1}, 605},
      {1319, {200, 200, 200, 200, 200, 200, 119}, 7195},
      {1320, {200, 200, 200, 200, 200, 200, 120}, 7200},
      {5000, std::vector<std::size_t>(25, 200), 7200},
  };
  for (const Case& c : cases) {
    FakeRunner fake;
    fake.endings = {ok_with_ids()};
    fake.step = 100s;
    const auto files = names(c.files);
    auto result = execute(fake.runner(), files, "Trip", fake.clock());
    ASSERT_TRUE(result) << result.error();
    std::vector<std::size_t> sizes;
    for (const auto& call : fake.calls) sizes.push_back(call.files.size());
    EXPECT_EQ(sizes, c.batches) << c.files;
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls[0].limit.count(), c.first_limit) << c.files;
    // Each later batch gets what is left of the one budget.
    for (std::size_t i = 1; i < fake.calls.size() && i * 100 < static_cast<std::size_t>(c.first_limit); ++i) {
      EXPECT_EQ(fake.calls[i].limit.count(), c.first_limit - static_cast<std::int64_t>(i) * 100);
    }
    EXPECT_EQ(fake.calls[0].album, "Trip");
    EXPECT_EQ(result->ids.size(), c.files);
    EXPECT_EQ(result->ids[0], "id-f0.jpg");
    EXPECT_EQ(result->requested, c.files);
    EXPECT_EQ(result->album, "Trip");
  }
}

TEST(PhotosScript, FailuresAfterAPartialImportSayHowFarItGot) {
  FakeRunner fake;
  fake.endings = {ok_with_ids(), failed("execution error: Not authorized to send Apple events to Photos. (-1743)")};
  const auto files = names(450);
  auto result = execute(fake.runner(), files, "", fake.clock());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Pellora isn't allowed to control Photos. Allow it in System Settings \u203a Privacy & Security \u203a "
            "Automation (turn on Photos under Osprane, or under your terminal app for osprane-cli), then try again. "
            "(Photos had added 200 of the 450 files before that.)");
  EXPECT_EQ(fake.calls.size(), 2u);  // the third batch is never tried
}

TEST(PhotosScript, RunningOutOfTimeNamesTheWholeBudget) {
  {
    // The clock passes the deadline during the first batch: the second is not started.
    FakeRunner fake;
    fake.endings = {ok_with_ids()};
    fake.step = 3000s;
    auto result = execute(fake.runner(), names(450), "", fake.clock());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Photos didn't finish adding the photos within 2850 s; it may still be importing. Check Photos before "
              "trying again. (Photos had added 200 of the 450 files before that.)");
    EXPECT_EQ(fake.calls.size(), 1u);
  }
  {
    // A batch the runner timed out is explained with the budget, not its own limit.
    FakeRunner fake;
    fake.endings = {ok_with_ids(), std::unexpected(RunError{RunError::Kind::TimedOut, {}, 2750})};
    fake.step = 100s;
    auto result = execute(fake.runner(), names(450), "", fake.clock());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("within 2850 s"), std::string::npos) << result.error();
  }
}

TEST(PhotosScript, ExplainsFailedRuns) {
  struct Case {
    Output output;
    std::string message;
  };
  const std::string automation =
      "Pellora isn't allowed to control Photos. Allow it in System Settings \u203a Privacy & Security \u203a "
      "Automation (turn on Photos under Osprane, or under your terminal app for osprane-cli), then try again.";
  const Case cases[] = {
      {failed("x: error: duplicate ( 23601 )\n  "),
       "More than one album at the top level of Photos is named \u201cTrip\u201d, so nothing was added. Rename one "
       "of them in Photos, or use another album name."},
      {failed("boom (-600)"), "Apple Photos couldn't be found or opened on this Mac."},
      {failed("boom (-10810)"), "Apple Photos couldn't be found or opened on this Mac."},
      {failed("boom (+-1744)"), "Adding to Apple Photos failed: boom (+-1744)"},
      {failed("boom (-1744)"), automation},
      {failed("boom (-1712)"), "Photos didn't answer in time; it may still be importing. Check Photos before trying again."},
      {failed("boom (-128)"), "The import was cancelled in Photos."},
      {failed("boom (-43)"), "Photos couldn't find a file to add (it was moved or deleted after the export)."},
      {failed("\n  \n first line (abc)\nsecond"), "Adding to Apple Photos failed: first line (abc)"},
      {failed("only a sign (-)"), "Adding to Apple Photos failed: only a sign (-)"},
      {failed("too big (99999999999)"), "Adding to Apple Photos failed: too big (99999999999)"},
      {failed("other code (5)"), "Adding to Apple Photos failed: other code (5)"},
      {failed("", 1), "Adding to Apple Photos failed (osascript exited with 1)."},
      {Output{"", " \n", false, 0}, "Adding to Apple Photos failed (osascript was stopped)."},
  };
  for (const Case& c : cases) EXPECT_EQ(explain(c.output, "Trip"), c.message) << c.output.err;

  EXPECT_EQ(explain_run_error({RunError::Kind::NotFound, {}, 0}), "Apple Photos couldn't be found on this Mac.");
  EXPECT_EQ(explain_run_error({RunError::Kind::Failed, "No such file or directory", 0}),
            "Couldn't run /usr/bin/osascript to add the photos to Apple Photos: No such file or directory");
}

TEST(PhotosScript, IdsArgumentsAndTheDefaultRunner) {
  EXPECT_EQ(parse_ids("  a \n\n b\r\n\t\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(parse_ids(" \n ").empty());

  const std::vector<std::string> files = {"/a.jpg", "/b c.jpg"};
  const auto args = osascript_args("Album", files);
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[0], "-e");
  EXPECT_EQ(args[1], "on run argv");
  EXPECT_EQ(args[args.size() - 4], SCRIPT_MARKER);
  EXPECT_EQ(args[args.size() - 3], "Album");
  EXPECT_EQ(args[args.size() - 2], "/a.jpg");
  EXPECT_EQ(args.back(), "/b c.jpg");
  for (std::size_t i = 0; i + 4 < args.size(); i += 2) EXPECT_EQ(args[i], "-e");
  EXPECT_EQ(import_script().substr(0, 12), "on run argv\n");

  if (fs::exists("/System/Applications/Photos.app")) GTEST_SKIP() << "Photos is installed here";
  const auto run = osascript(args, 10s);
  ASSERT_FALSE(run);
  EXPECT_EQ(explain_run_error(run.error()), "Apple Photos couldn't be found on this Mac.");
}

TEST(PhotosHandOff, ChecksFilesAndAlbum) {
  TempFiles temp(1);
  struct Case {
    std::vector<std::string> files;
    std::string album;
    std::string error;
  };
  const Case cases[] = {
      {{}, "", "no files to add to Apple Photos"},
      {{temp.files[0], "rel/x.jpg"}, "", "not an absolute path: rel/x.jpg"},
      {{temp.files[0], std::string("/a\0b\n", 5)}, "", "a path can't contain a NUL character: /a\\0b\\n"},
      {{temp.files[0], "/no/such/file.jpg"}, "", "no such file: /no/such/file.jpg"},
      {{temp.dir.string()}, "", "no such file: " + temp.dir.string()},
      {{temp.files[0]}, std::string(" a\0b ", 5), "an album name can't contain a NUL character"},
  };
  for (const Case& c : cases) {
    auto r = check(c.files, c.album);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(check(temp.files, "  Trip  ").value(), "Trip");
  EXPECT_EQ(absolute("/x/y"), "/x/y");
  EXPECT_EQ(absolute("rel/p.jpg"), (fs::current_path() / "rel/p.jpg").string());
}

SharedRunner shared(FakeRunner& fake) { return std::make_shared<const Runner>(fake.runner()); }

TEST(PhotosHandOff, OneUnfinishedJobAtATime) {
  Imports imports;
  auto first = imports.begin(3, "", false);
  ASSERT_TRUE(first);
  auto refused = imports.begin(1, "", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Apple Photos is still adding 3 file(s) from an earlier request (import 1). Wait for it to finish "
            "(export.photosImports), then try again.");
  (*first)->finish(Failed{"x"});

  FakeRunner fake;
  fake.endings = {ok_with_ids()};
  auto reservation = reserve(imports, shared(fake), "  ");
  ASSERT_TRUE(reservation);
  auto waiting = imports.begin(1, "", false);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(),
            "An export is about to add its files to Apple Photos (import 2). Wait for it to finish "
            "(export.photosImports), then try again.");
  const auto json = reservation->job()->json();
  EXPECT_EQ(*json.find("album"), json::Value(nullptr));  // spaces only: no album
  EXPECT_EQ(*json.find("exporting"), json::Value(true));
}

TEST(PhotosHandOff, RegistryKeepsTheLast32Jobs) {
  Imports imports;
  for (int i = 0; i < 40; ++i) {
    auto job = imports.begin(1, "", false);
    ASSERT_TRUE(job);
    (*job)->finish(Skipped{"done", false});
  }
  const auto all = imports.all();
  ASSERT_EQ(all.size(), 32u);
  EXPECT_EQ(all.front()->id(), 9u);
  EXPECT_EQ(all.back()->id(), 40u);
  EXPECT_FALSE(imports.get(8));
  EXPECT_TRUE(imports.get(9));
}

TEST(PhotosHandOff, ReservationsThatEndWithoutFiles) {
  FakeRunner fake;
  fake.endings = {ok_with_ids()};
  Imports imports;
  {
    auto r = reserve(imports, shared(fake), "A");
    ASSERT_TRUE(r);
    const auto json = r->run({}, true);
    EXPECT_EQ(json, json::Value(json::Value::Object{{"job", json::Value(1)},
                                                    {"running", json::Value(false)},
                                                    {"requested", json::Value(0)},
                                                    {"album", json::Value("A")},
                                                    {"skipped", json::Value("the export was cancelled")},
                                                    {"cancelled", json::Value(true)}}));
    // Handing over twice.
    EXPECT_EQ(r->run({}, false),
              json::Value(json::Value::Object{{"error", json::Value("this import was already handed its files")}}));
  }
  {
    auto r = reserve(imports, shared(fake), "");
    ASSERT_TRUE(r);
    std::vector<json::Value> results = {json::Value(json::Value::Object{{"error", json::Value("x")}})};
    const auto json = r->run(results, false);
    EXPECT_EQ(*json.find("skipped"), json::Value("the export wrote no files"));
    EXPECT_EQ(json.find("cancelled"), nullptr);
    EXPECT_EQ(json.find("exporting"), nullptr);
  }
  {
    // Dropped while waiting: finished, so the next hand-off may start.
    SharedJob job;
    {
      auto r = reserve(imports, shared(fake), "");
      ASSERT_TRUE(r);
      job = r->job();
    }
    ASSERT_TRUE(job->finished());
    EXPECT_EQ(std::get<Skipped>(*job->outcome()).reason, "the export ended before writing its files");
    EXPECT_TRUE(imports.begin(1, "", false));
  }
  EXPECT_TRUE(fake.calls.empty());
}

TEST(PhotosHandOff, ReservationRunsTheImport) {
  TempFiles temp(10);
  FakeRunner fake;
  // Photos returns 8 identifiers for 10 files.
  fake.endings = {Output{"1\n2\n3\n4\n5\n6\n7\n8\n", "", true, 0}};
  Imports imports;
  auto r = reserve(imports, shared(fake), " Holiday ");
  ASSERT_TRUE(r);
  const auto json = r->run(temp.results(), false, fake.clock());
  EXPECT_EQ(*json.find("imported"), json::Value(8));
  EXPECT_EQ(*json.find("requested"), json::Value(10));
  EXPECT_EQ(*json.find("album"), json::Value("Holiday"));
  EXPECT_EQ(*json.find("running"), json::Value(false));
  EXPECT_EQ(*json.find("warning"),
            json::Value("Photos added 8 of 10 files; the others may be duplicates it skipped or files it couldn't "
                        "read."));
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].files, temp.files);
  EXPECT_EQ(fake.calls[0].album, "Holiday");
  // A quiet job (run on the caller's thread) is never announced.
  EXPECT_FALSE(r->job()->take_announcement());
}

TEST(PhotosHandOff, RelativeResultPathsAreMadeAbsoluteBeforeTheCheck) {
  FakeRunner fake;
  fake.endings = {ok_with_ids()};
  Imports imports;
  auto r = reserve(imports, shared(fake), "");
  ASSERT_TRUE(r);
  std::vector<json::Value> results = {json::Value(json::Value::Object{{"path", json::Value("no-such-rel.jpg")}})};
  const auto json = r->run(results, false);
  EXPECT_EQ(*json.find("error"), json::Value("no such file: " + (fs::current_path() / "no-such-rel.jpg").string()));
}

TEST(PhotosHandOff, BackgroundJobsAnnounceOnce) {
  TempFiles temp(3);
  FakeRunner fake;
  fake.endings = {ok_with_ids()};
  Imports imports;
  activity::Activity activity;
  auto r = reserve(imports, shared(fake), "Album", activity);
  ASSERT_TRUE(r);
  const auto first = r->start(temp.results());
  EXPECT_EQ(*first.find("requested"), json::Value(3));
  const auto job = r->job();
  for (int i = 0; i < 500 && !job->finished(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(job->finished());
  EXPECT_EQ(std::get<Imported>(*job->outcome()).ids.size(), 3u);
  EXPECT_TRUE(job->take_announcement());
  EXPECT_FALSE(job->take_announcement());
  // The task ends with the worker.
  for (int i = 0; i < 500 && !activity.list().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(activity.list().empty());
}

TEST(PhotosHandOff, DirectHandOffAndMissingRunner) {
  TempFiles temp(2);
  FakeRunner fake;
  fake.endings = {failed("Photos got confused\nmore")};
  Imports imports;
  auto job = import_job(shared(fake), imports, temp.files, "", false);
  ASSERT_TRUE(job);
  EXPECT_EQ(*(*job)->json().find("error"), json::Value("Adding to Apple Photos failed: Photos got confused"));

  // The first finish wins.
  (*job)->finish(Skipped{"late", false});
  EXPECT_TRUE(std::holds_alternative<Failed>(*(*job)->outcome()));

  auto none = import_job(nullptr, imports, temp.files, "", false);
  ASSERT_TRUE(none);
  EXPECT_EQ(*(*none)->json().find("error"), json::Value(std::string(PHOTOS_NOT_CONNECTED)));

  auto refused = import_job(shared(fake), imports, {"relative.jpg"}, "", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not an absolute path: relative.jpg");
}

TEST(PhotosHandOff, ARunnerThatThrowsFailsTheJob) {
  TempFiles temp(1);
  auto runner = std::make_shared<const Runner>(
      [](const std::vector<std::string>&, std::chrono::seconds) -> std::expected<Output, RunError> {
        throw std::runtime_error("boom");
      });
  Imports imports;
  auto job = import_job(runner, imports, temp.files, "", false);
  ASSERT_TRUE(job);
  EXPECT_EQ(*(*job)->json().find("error"), json::Value("Adding to Apple Photos stopped unexpectedly."));
}

}  // namespace
}  // namespace osprane::engine::exporting::photos
