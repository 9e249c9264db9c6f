#include "engine/export/photos.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/thread_name.h"
#include "engine/guard.h"

extern char** environ;

namespace osprane::engine::exporting::photos {

namespace {

constexpr std::string_view PH_BLANKS = " \t\n\r\f\v";
constexpr std::string_view PH_INTERPRETER = "/usr/bin/osascript";
constexpr std::string_view PH_PHOTOS_APP = "/System/Applications/Photos.app";

std::string_view ph_trim(std::string_view s) {
  const auto first = s.find_first_not_of(PH_BLANKS);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(PH_BLANKS) - first + 1);
}

std::string_view ph_trim_end(std::string_view s) {
  const auto last = s.find_last_not_of(PH_BLANKS);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

// A path with control and other non-printable bytes written as escapes.
std::string ph_escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      out += base::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Invalid UTF-8 replaced by U+FFFD, byte by byte.
std::string ph_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::chrono::steady_clock::time_point ph_now(const Clock& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

// The album text kept in a record: absent when empty.
std::optional<std::string> ph_album(std::string_view album) {
  if (album.empty()) return std::nullopt;
  return std::string(album);
}

json::Value ph_album_json(const std::optional<std::string>& album) {
  return album ? json::Value(*album) : json::Value(nullptr);
}

// The AppleScript run by the interpreter. argv: the marker, the album
// (empty for none), then the files.
constexpr std::string_view PH_SCRIPT = R"(on run argv
	if (count of argv) < 3 then error "expected a marker, an album and at least one file" number -50
	set albumName to item 2 of argv
	set theFiles to {}
	repeat with i from 3 to count of argv
		set end of theFiles to (POSIX file (item i of argv)) as alias
	end repeat
	set importedIds to {}
	tell application "Photos"
		with timeout of 7200 seconds
			set targetAlbum to missing value
			if albumName is not "" then
				set matches to {}
				repeat with a in (every album whose name is albumName)
					set topLevel to false
					try
						set p to parent of a
						if p is missing value then set topLevel to true
					on error number errNum
						if errNum is -1728 or errNum is -2763 then
							set topLevel to true
						else
							error number errNum
						end if
					end try
					considering case
						if topLevel and (name of a) is albumName then set end of matches to (contents of a)
					end considering
				end repeat
				if (count of matches) > 1 then
					error "more than one top-level album has that name" number 23601
				else if (count of matches) = 1 then
					set targetAlbum to item 1 of matches
				else
					set targetAlbum to make new album named albumName
				end if
			end if
			set importedItems to {}
			try
				if targetAlbum is missing value then
					set importedItems to import theFiles skip check duplicates false
				else
					set importedItems to import theFiles into targetAlbum skip check duplicates false
				end if
			on error errMsg number errNum
				if errNum is not -2763 then error errMsg number errNum
				set importedItems to {}
			end try
			if importedItems is missing value then set importedItems to {}
			repeat with m in importedItems
				set end of importedIds to (id of m)
			end repeat
		end timeout
	end tell
	set AppleScript's text item delimiters to linefeed
	set out to importedIds as text
	set AppleScript's text item delimiters to ""
	return out
end run
)";

// ---- The default runner ----

struct PhPipe {
  int fds[2] = {-1, -1};
  ~PhPipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// Reads a pipe to its end; empty on error.
void ph_read_all(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

std::string ph_errno_text(int error) { return std::system_category().message(error); }

}  // namespace

// ---- Records ----

json::Value Imported::to_json() const {
  json::Value out = json::Value::object();
  out.insert("imported", json::Value(static_cast<std::uint64_t>(ids.size())));
  out.insert("requested", json::Value(requested));
  json::Value list = json::Value::array();
  for (const auto& id : ids) list.push_back(json::Value(id));
  out.insert("ids", std::move(list));
  out.insert("album", ph_album_json(album));
  if (ids.size() < requested) {
    out.insert("warning", base::format("Photos added {} of {} files; the others may be duplicates it skipped or files it "
                                      "couldn't read.",
                                      ids.size(), requested));
  }
  return out;
}

ImportJob::ImportJob(std::uint64_t id, std::optional<std::string> album, std::uint64_t requested, bool exporting)
    : id_(id), album_(std::move(album)), requested_(requested), started_(std::chrono::steady_clock::now()),
      exporting_(exporting) {}

std::uint64_t ImportJob::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool ImportJob::exporting() const {
  std::lock_guard lock(mutex_);
  return exporting_;
}

bool ImportJob::quiet() const {
  std::lock_guard lock(mutex_);
  return quiet_;
}

void ImportJob::set_quiet(bool quiet) {
  std::lock_guard lock(mutex_);
  quiet_ = quiet;
}

void ImportJob::finish(Outcome outcome) {
  std::lock_guard lock(mutex_);
  if (!outcome_) outcome_ = std::move(outcome);
  exporting_ = false;
}

std::optional<Outcome> ImportJob::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

bool ImportJob::finished() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

bool ImportJob::take_announcement() {
  {
    std::lock_guard lock(mutex_);
    if (quiet_ || !outcome_) return false;
  }
  return !announced_.exchange(true);
}

void ImportJob::launch(std::uint64_t requested) {
  std::lock_guard lock(mutex_);
  requested_ = requested;
  started_ = std::chrono::steady_clock::now();
  exporting_ = false;
}

json::Value ImportJob::json() const {
  std::lock_guard lock(mutex_);
  json::Value out = json::Value::object();
  out.insert("job", json::Value(id_));
  out.insert("running", json::Value(!outcome_.has_value()));
  out.insert("requested", json::Value(requested_));
  out.insert("album", ph_album_json(album_));
  if (exporting_) out.insert("exporting", json::Value(true));
  if (outcome_) {
    if (const auto* imported = std::get_if<Imported>(&*outcome_)) {
      const auto extra = imported->to_json();
      for (const auto& [key, value] : *extra.if_object()) out.insert(key, value);
      out.insert("running", json::Value(false));
    } else if (const auto* failed = std::get_if<Failed>(&*outcome_)) {
      out.insert("error", json::Value(failed->message));
    } else if (const auto* skipped = std::get_if<Skipped>(&*outcome_)) {
      out.insert("skipped", json::Value(skipped->reason));
      if (skipped->cancelled) out.insert("cancelled", json::Value(true));
    }
  }
  return out;
}

// ---- Registry ----

std::vector<SharedJob> Imports::all() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

SharedJob Imports::get(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->id() == id) return job;
  }
  return nullptr;
}

std::expected<SharedJob, std::string> Imports::begin(std::uint64_t requested, std::string_view album, bool reserved) {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->finished()) continue;
    if (job->exporting()) {
      return std::unexpected(base::format("An export is about to add its files to Apple Photos (import {}). Wait for "
                                         "it to finish (export.photosImports), then try again.",
                                         job->id()));
    }
    return std::unexpected(base::format("Apple Photos is still adding {} file(s) from an earlier request (import {}). "
                                       "Wait for it to finish (export.photosImports), then try again.",
                                       job->requested(), job->id()));
  }
  if (next_id_ < std::numeric_limits<std::uint64_t>::max()) ++next_id_;
  auto job = std::make_shared<ImportJob>(next_id_, ph_album(album), requested, reserved);
  jobs_.push_back(job);
  if (jobs_.size() > KEPT_JOBS) jobs_.erase(jobs_.begin(), jobs_.end() - static_cast<std::ptrdiff_t>(KEPT_JOBS));
  return job;
}

// ---- Checks ----

std::expected<std::string, std::string> check(std::span<const std::string> files, std::string_view album) {
  if (files.empty()) return std::unexpected(std::string("no files to add to Apple Photos"));
  for (const auto& f : files) {
    if (f.empty() || f.front() != '/') return std::unexpected("not an absolute path: " + f);
  }
  for (const auto& f : files) {
    if (f.find('\0') != std::string::npos) return std::unexpected("a path can't contain a NUL character: " + ph_escaped(f));
  }
  for (const auto& f : files) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(f, error)) return std::unexpected("no such file: " + f);
  }
  const auto trimmed = ph_trim(album);
  if (trimmed.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("an album name can't contain a NUL character"));
  }
  return std::string(trimmed);
}

std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  if (error) return std::string(path);
  return ph_valid_utf8((cwd / std::filesystem::path(std::string(path))).string());
}

// ---- Launching ----

namespace {

// Runs the batches under the panic guard and stores the outcome.
void ph_run_to_completion(ImportJob& job, const Runner& runner, const std::vector<std::string>& files,
                          const std::string& album, const Clock& clock) {
  auto result = guard::catch_panic("the Apple Photos import", [&] { return execute(runner, files, album, clock); });
  if (!result) {
    job.finish(Failed{"Adding to Apple Photos stopped unexpectedly."});
  } else if (!*result) {
    job.finish(Failed{result->error()});
  } else {
    job.finish(std::move(**result));
  }
}

void ph_launch(SharedJob job, SharedRunner runner, std::vector<std::string> files, std::string album, bool background,
               std::optional<activity::TaskGuard> task, const Clock& clock) {
  job->launch(files.size());
  if (!runner || !*runner) {
    job->finish(Failed{std::string(PHOTOS_NOT_CONNECTED)});
    return;
  }
  if (!background) {
    ph_run_to_completion(*job, *runner, files, album, clock);
    return;
  }
  try {
    std::thread worker([job, runner, files = std::move(files), album = std::move(album), task = std::move(task)] {
      base::set_thread_name("apple-photos");
      ph_run_to_completion(*job, *runner, files, album, Clock{});
      (void)task;  // the task ends when the worker lets go of it
    });
    worker.detach();
  } catch (const std::system_error& e) {
    job->finish(Failed{std::string("Couldn't start adding the photos to Apple Photos: ") + e.what()});
  }
}

std::optional<activity::TaskGuard> ph_task(const std::optional<activity::Activity>& activity, std::string_view album) {
  if (!activity) return std::nullopt;
  auto list = *activity;
  auto task = list.start("applePhotos", "Adding to Apple Photos", activity::TaskCancel::none());
  if (!album.empty()) task.detail(album);
  return std::optional<activity::TaskGuard>(std::move(task));
}

}  // namespace

std::expected<SharedJob, std::string> import_job(SharedRunner runner, Imports& imports, std::vector<std::string> files,
                                                 std::string_view album, bool background,
                                                 std::optional<activity::Activity> activity, const Clock& clock) {
  auto trimmed = check(files, album);
  if (!trimmed) return std::unexpected(trimmed.error());
  auto job = imports.begin(files.size(), *trimmed, false);
  if (!job) return std::unexpected(job.error());
  (*job)->set_quiet(!background);
  auto task = ph_task(activity, *trimmed);
  ph_launch(*job, std::move(runner), std::move(files), std::move(*trimmed), background, std::move(task), clock);
  return *job;
}

std::expected<Reservation, std::string> reserve(Imports& imports, SharedRunner runner, std::string_view album,
                                                std::optional<activity::Activity> activity) {
  const auto trimmed = ph_trim(album);
  if (trimmed.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("an album name can't contain a NUL character"));
  }
  auto job = imports.begin(0, trimmed, true);
  if (!job) return std::unexpected(job.error());
  return Reservation(std::string(trimmed), std::move(runner), std::move(*job), std::move(activity));
}

Reservation::Reservation(std::string album, SharedRunner runner, SharedJob job,
                         std::optional<activity::Activity> activity)
    : album_(std::move(album)), runner_(std::move(runner)), job_(job), job_ref_(std::move(job)),
      activity_(std::move(activity)) {}

Reservation::Reservation(Reservation&& other) noexcept
    : album_(std::move(other.album_)), runner_(std::move(other.runner_)), job_(std::move(other.job_)),
      job_ref_(other.job_ref_), activity_(std::move(other.activity_)) {}

Reservation::~Reservation() {
  if (job_) job_->finish(Skipped{"the export ended before writing its files", false});
}

std::optional<json::Value> Reservation::take(std::span<const json::Value> results, bool cancelled, SharedJob& job,
                                             std::vector<std::string>& files) {
  if (!job_) return json::Value(json::Value::Object{{"error", json::Value("this import was already handed its files")}});
  job = std::move(job_);
  job_.reset();
  for (const auto& entry : results) {
    const auto* path = entry.find("path");
    if (path != nullptr && path->if_string() != nullptr) files.push_back(absolute(*path->if_string()));
  }
  if (cancelled) {
    job->finish(Skipped{"the export was cancelled", true});
    return job->json();
  }
  if (files.empty()) {
    job->finish(Skipped{"the export wrote no files", false});
    return job->json();
  }
  if (auto ok = check(files, album_); !ok) {
    job->finish(Failed{ok.error()});
    return job->json();
  }
  return std::nullopt;
}

json::Value Reservation::run(std::span<const json::Value> results, bool cancelled, const Clock& clock) {
  SharedJob job;
  std::vector<std::string> files;
  if (auto done = take(results, cancelled, job, files)) return *done;
  ph_launch(job, runner_, std::move(files), album_, false, std::nullopt, clock);
  return job->json();
}

json::Value Reservation::start(std::span<const json::Value> results) {
  SharedJob job;
  std::vector<std::string> files;
  if (auto done = take(results, false, job, files)) return *done;
  job->set_quiet(false);
  auto task = ph_task(activity_, album_);
  ph_launch(job, runner_, std::move(files), album_, true, std::move(task), Clock{});
  return job->json();
}

// ---- The script run ----

std::string_view import_script() { return PH_SCRIPT; }

std::vector<std::string> osascript_args(std::string_view album, std::span<const std::string> files) {
  std::vector<std::string> args;
  std::string_view script = PH_SCRIPT;
  while (!script.empty()) {
    const auto end = script.find('\n');
    std::string_view line = script.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    args.emplace_back("-e");
    args.emplace_back(line);
    if (end == std::string_view::npos) break;
    script.remove_prefix(end + 1);
  }
  args.emplace_back(SCRIPT_MARKER);
  args.emplace_back(album);
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

std::vector<std::string> parse_ids(std::string_view out) {
  std::vector<std::string> ids;
  while (!out.empty()) {
    const auto end = out.find('\n');
    const auto line = ph_trim(out.substr(0, end));
    if (!line.empty()) ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
  }
  return ids;
}

std::string explain_run_error(const RunError& error) {
  switch (error.kind) {
    case RunError::Kind::NotFound:
      return "Apple Photos couldn't be found on this Mac.";
    case RunError::Kind::TimedOut:
      return base::format("Photos didn't finish adding the photos within {} s; it may still be importing. Check Photos "
                         "before trying again.",
                         error.seconds);
    case RunError::Kind::Failed:
      break;
  }
  return "Couldn't run /usr/bin/osascript to add the photos to Apple Photos: " + error.message;
}

std::string explain(const Output& output, std::string_view album) {
  const auto err = ph_trim_end(output.err);
  std::optional<std::int32_t> code;
  if (!err.empty() && err.back() == ')') {
    if (const auto open = err.rfind('('); open != std::string_view::npos) {
      auto inner = ph_trim(err.substr(open + 1, err.size() - open - 2));
      std::string_view digits = inner;
      if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
      const bool numeric = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
      if (numeric) {
        if (inner.front() == '+') inner.remove_prefix(1);
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), value);
        if (ec == std::errc() && end == inner.data() + inner.size()) code = value;
      }
    }
  }
  if (code) {
    switch (*code) {
      case 23601:
        return base::format("More than one album at the top level of Photos is named \u201c{}\u201d, so nothing was "
                           "added. Rename one of them in Photos, or use another album name.",
                           album);
      case -600: case -10810: case -10814:
        return "Apple Photos couldn't be found or opened on this Mac.";
      case -1743: case -1744:
        return "Pellora isn't allowed to control Photos. Allow it in System Settings \u203a Privacy & Security \u203a "
               "Automation (turn on Photos under Osprane, or under your terminal app for osprane-cli), then try again.";
      case -1712:
        return "Photos didn't answer in time; it may still be importing. Check Photos before trying again.";
      case -128:
        return "The import was cancelled in Photos.";
      case -43:
        return "Photos couldn't find a file to add (it was moved or deleted after the export).";
      default:
        break;
    }
  }
  std::string_view rest = output.err;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = ph_trim(rest.substr(0, end));
    if (!line.empty()) return "Adding to Apple Photos failed: " + std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (output.exited) return base::format("Adding to Apple Photos failed (osascript exited with {}).", output.code);
  return "Adding to Apple Photos failed (osascript was stopped).";
}

std::expected<Imported, std::string> execute(const Runner& runner, std::span<const std::string> files,
                                             std::string_view album, const Clock& clock) {
  using std::chrono::seconds;
  const std::uint64_t n = files.size();
  const std::uint64_t extra = n > (BUDGET_CAP_SECONDS / BUDGET_PER_FILE_SECONDS) ? BUDGET_CAP_SECONDS : n * BUDGET_PER_FILE_SECONDS;
  const std::uint64_t budget = std::min(BUDGET_BASE_SECONDS + extra, BUDGET_CAP_SECONDS);
  const auto deadline = ph_now(clock) + seconds(budget);
  Imported imported;
  imported.album = ph_album(album);
  imported.requested = n;
  auto failure = [&](std::string message) -> std::unexpected<std::string> {
    if (!imported.ids.empty()) {
      message = base::format("{} (Photos had added {} of the {} files before that.)", message, imported.ids.size(), n);
    }
    return std::unexpected(std::move(message));
  };
  std::size_t next = 0;
  while (next < files.size()) {
    const std::size_t count = std::min(BATCH_FILES, files.size() - next);
    const auto batch = files.subspan(next, count);
    const auto left = deadline - ph_now(clock);
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return failure(explain_run_error(RunError{RunError::Kind::TimedOut, {}, budget}));
    }
    const auto limit = std::chrono::ceil<seconds>(left);
    auto run = runner(osascript_args(album, batch), limit);
    if (!run) {
      RunError error = run.error();
      if (error.kind == RunError::Kind::TimedOut) error.seconds = budget;
      return failure(explain_run_error(error));
    }
    if (!run->exited || run->code != 0) return failure(explain(*run, album));
    auto ids = parse_ids(run->out);
    imported.ids.insert(imported.ids.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
    next += count;
  }
  return imported;
}

std::expected<Output, RunError> osascript(const std::vector<std::string>& args, std::chrono::seconds limit) {
  std::error_code fs_error;
  if (!std::filesystem::exists(std::string(PH_PHOTOS_APP), fs_error)) return std::unexpected(RunError{RunError::Kind::NotFound, {}, 0});
  PhPipe out_pipe;
  PhPipe err_pipe;
  if (::pipe2(out_pipe.fds, O_CLOEXEC) != 0 || ::pipe2(err_pipe.fds, O_CLOEXEC) != 0) {
    return std::unexpected(RunError{RunError::Kind::Failed, ph_errno_text(errno), 0});
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fds[1], 2);
  std::vector<std::string> storage;
  storage.emplace_back(PH_INTERPRETER);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, storage.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(RunError{RunError::Kind::Failed, ph_errno_text(spawned), 0});
  ::close(out_pipe.fds[1]);
  out_pipe.fds[1] = -1;
  ::close(err_pipe.fds[1]);
  err_pipe.fds[1] = -1;

  auto out_text = std::make_shared<std::string>();
  auto err_text = std::make_shared<std::string>();
  std::thread out_reader;
  std::thread err_reader;
  auto kill_and_wait = [&] {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    const int fd = out_pipe.fds[0];
    out_pipe.fds[0] = -1;
    out_reader = std::thread([fd, out_text] {
      base::set_thread_name("osascript-output");
      ph_read_all(fd, *out_text);
    });
    const int fd2 = err_pipe.fds[0];
    err_pipe.fds[0] = -1;
    err_reader = std::thread([fd2, err_text] {
      base::set_thread_name("osascript-output");
      ph_read_all(fd2, *err_text);
    });
  } catch (const std::system_error& e) {
    kill_and_wait();
    if (out_reader.joinable()) out_reader.join();
    return std::unexpected(RunError{RunError::Kind::Failed, e.what(), 0});
  }
  const auto start = std::chrono::steady_clock::now();
  const bool no_deadline = limit.count() < 0 || limit > std::chrono::hours(24 * 365 * 100);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      out_reader.join();
      err_reader.join();
      Output output;
      output.out = ph_valid_utf8(*out_text);
      output.err = ph_valid_utf8(*err_text);
      output.exited = WIFEXITED(status);
      output.code = output.exited ? WEXITSTATUS(status) : 0;
      return output;
    }
    if (done < 0 && errno != EINTR) {
      const int error = errno;
      kill_and_wait();
      out_reader.detach();
      err_reader.detach();
      return std::unexpected(RunError{RunError::Kind::Failed, ph_errno_text(error), 0});
    }
    if (!no_deadline && std::chrono::steady_clock::now() - start > limit) {
      kill_and_wait();
      // The readers end when the pipes close; they are not waited for.
      out_reader.detach();
      err_reader.detach();
      return std::unexpected(RunError{RunError::Kind::TimedOut, {}, static_cast<std::uint64_t>(limit.count())});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace osprane::engine::exporting::photos
