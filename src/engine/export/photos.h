// Handing exported files to the system Photos application: a registry of
// numbered import jobs that commands and the interface poll, reservations
// booked by an export before its files exist, and the script run that cuts
// the files into batches under one time budget and explains its failures.
//
// The runner that starts the script interpreter is replaceable; a session
// without one (every Linux session) refuses the hand-off with
// PHOTOS_NOT_CONNECTED.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/activity.h"
#include "json/value.h"


namespace osprane::engine::exporting::photos {

inline constexpr std::string_view PHOTOS_NOT_CONNECTED =
    "Apple Photos isn't connected in this session (it is in the desktop app and osprane-cli)";

// Most files in one interpreter run; the time budget and its cap.
inline constexpr std::size_t BATCH_FILES = 200;
inline constexpr std::uint64_t BUDGET_BASE_SECONDS = 600;
inline constexpr std::uint64_t BUDGET_PER_FILE_SECONDS = 5;
inline constexpr std::uint64_t BUDGET_CAP_SECONDS = 7200;
// Jobs the registry remembers.
inline constexpr std::size_t KEPT_JOBS = 32;
// The marker argument that precedes the album and the files.
inline constexpr std::string_view SCRIPT_MARKER = "osprane-photos-import";

// What a finished interpreter process left.
struct Output {
  std::string out;  // standard output (invalid UTF-8 replaced)
  std::string err;  // standard error
  bool exited = true;  // ended by itself rather than by a signal
  std::int32_t code = 0;  // exit status, meaningful when `exited`
};

struct RunError {
  enum class Kind : std::uint8_t { NotFound, Failed, TimedOut };
  Kind kind = Kind::Failed;
  std::string message;        // Failed
  std::uint64_t seconds = 0;  // TimedOut: the limit in whole seconds
};

// Runs the interpreter with these arguments within the time limit.
using Runner = std::function<std::expected<Output, RunError>(const std::vector<std::string>& args,
                                                              std::chrono::seconds limit)>;
using SharedRunner = std::shared_ptr<const Runner>;
// The monotonic clock the time budget is measured on (tests inject one).
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Imported {
  std::vector<std::string> ids;  // Photos' identifiers, in its order
  std::optional<std::string> album;
  std::uint64_t requested = 0;
  json::Value to_json() const;
  friend bool operator==(const Imported&, const Imported&) = default;
};

struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};

struct Skipped {
  std::string reason;
  bool cancelled = false;
  friend bool operator==(const Skipped&, const Skipped&) = default;
};

using Outcome = std::variant<Imported, Failed, Skipped>;

class ImportJob {
 public:
  ImportJob(std::uint64_t id, std::optional<std::string> album, std::uint64_t requested, bool exporting);

  std::uint64_t id() const { return id_; }
  const std::optional<std::string>& album() const { return album_; }
  std::uint64_t requested() const;
  bool exporting() const;
  bool quiet() const;
  void set_quiet(bool quiet);

  // Stores the outcome unless one is stored already (the first finish
  // wins) and clears `exporting`.
  void finish(Outcome outcome);
  std::optional<Outcome> outcome() const;
  bool finished() const;
  // True exactly once for a job that is not quiet and has finished.
  bool take_announcement();
  json::Value json() const;

  // Files handed over: sets `requested`, notes the start, clears `exporting`.
  void launch(std::uint64_t requested);

 private:
  const std::uint64_t id_;
  const std::optional<std::string> album_;
  mutable std::mutex mutex_;
  std::uint64_t requested_;
  std::optional<Outcome> outcome_;
  std::chrono::steady_clock::time_point started_;
  bool exporting_;
  bool quiet_ = true;
  std::atomic<bool> announced_{false};
};

using SharedJob = std::shared_ptr<ImportJob>;

class Reservation;

// The registry of hand-offs; at most one job is unfinished at any time.
class Imports {
 public:
  std::vector<SharedJob> all() const;
  SharedJob get(std::uint64_t id) const;
  // Registers a new job, or refuses while another is unfinished.
  std::expected<SharedJob, std::string> begin(std::uint64_t requested, std::string_view album, bool reserved);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::vector<SharedJob> jobs_;
};

using SharedImports = std::shared_ptr<Imports>;

// A job booked by an export before its files exist. Dropping it while it
// still holds its job finishes that job as skipped.
class Reservation {
 public:
  Reservation(std::string album, SharedRunner runner, SharedJob job, std::optional<activity::Activity> activity);
  Reservation(Reservation&&) noexcept;
  Reservation& operator=(Reservation&&) = delete;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  const SharedJob& job() const { return job_ref_; }

  // Hands the written files (entries with a text "path") over and runs the
  // import on this thread; the job's JSON when it is over.
  json::Value run(std::span<const json::Value> results, bool cancelled, const Clock& clock = {});
  // The same on a worker thread "apple-photos"; the job's JSON at once.
  json::Value start(std::span<const json::Value> results);

 private:
  // The job's JSON when nothing goes on to a launch; otherwise moves the
  // job into `job` and the absolute paths into `files`.
  std::optional<json::Value> take(std::span<const json::Value> results, bool cancelled, SharedJob& job,
                                  std::vector<std::string>& files);

  std::string album_;
  SharedRunner runner_;
  SharedJob job_;      // until the files arrive
  SharedJob job_ref_;  // always
  std::optional<activity::Activity> activity_;
};

std::expected<Reservation, std::string> reserve(Imports& imports, SharedRunner runner, std::string_view album,
                                                std::optional<activity::Activity> activity = std::nullopt);

// The direct hand-off: checks the files and album, registers a job and runs
// it (on a worker thread when `background`).
std::expected<SharedJob, std::string> import_job(SharedRunner runner, Imports& imports,
                                                 std::vector<std::string> files, std::string_view album,
                                                 bool background, std::optional<activity::Activity> activity = std::nullopt,
                                                 const Clock& clock = {});

// The trimmed album, or why the hand-off is refused.
std::expected<std::string, std::string> check(std::span<const std::string> files, std::string_view album);

// The path made absolute against the working folder.
std::string absolute(std::string_view path);

// ---- The script run ----

// Imports the files in batches of BATCH_FILES under one time budget.
std::expected<Imported, std::string> execute(const Runner& runner, std::span<const std::string> files,
                                             std::string_view album, const Clock& clock = {});

// The interpreter's arguments for one batch.
std::vector<std::string> osascript_args(std::string_view album, std::span<const std::string> files);

// The default runner: /usr/bin/osascript, when Photos is installed.
std::expected<Output, RunError> osascript(const std::vector<std::string>& args, std::chrono::seconds limit);

// The embedded script.
std::string_view import_script();

// The trimmed non-empty lines of a successful run's output.
std::vector<std::string> parse_ids(std::string_view out);

// The user's message for a failed run.
std::string explain(const Output& output, std::string_view album);
std::string explain_run_error(const RunError& error);

}  // namespace osprane::engine::exporting::photos
