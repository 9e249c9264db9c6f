// Opening a library: the snapshot, the replay of the log after it, recovery
// from torn and damaged logs, the first snapshot of a new library and the
// upgrade of older formats.
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "catalog/journal.h"
#include "json/format.h"

namespace osprane::catalog {

namespace {

constexpr std::string_view kOpenTarget = "osprane_catalog::journal";
constexpr std::string_view kRecordStart = "{\"seq\":";

std::string_view without_carriage_returns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// One line of the log as cut at line feeds.
struct LogLine {
  std::size_t begin = 0;       // byte offset in the log
  std::string_view text;       // without its line feed
  bool has_line_feed = false;
};

// Cuts the log into lines in place; the bytes after the last line feed are
// a final line without one.
class LineCutter {
 public:
  explicit LineCutter(std::string_view log, std::size_t from = 0) : log_(log), pos_(from) {}
  std::optional<LogLine> next() {
    if (pos_ >= log_.size()) return std::nullopt;
    const std::size_t end = log_.find('\n', pos_);
    LogLine line;
    line.begin = pos_;
    if (end == std::string_view::npos) {
      line.text = log_.substr(pos_);
      pos_ = log_.size();
    } else {
      line.text = log_.substr(pos_, end - pos_);
      line.has_line_feed = true;
      pos_ = end + 1;
    }
    return line;
  }

 private:
  std::string_view log_;
  std::size_t pos_;
};

// The line as cleaned for decoding: nothing when it is not UTF-8; an empty
// view marks a blank line.
std::optional<std::string_view> cleaned(std::string_view raw) {
  if (!base::is_valid_utf8(raw)) return std::nullopt;
  return without_carriage_returns(raw);
}

bool blank(std::string_view text) { return base::trim_white_space(text).empty(); }

std::string debug_quoted(std::string_view text) {
  std::string out;
  json::append_debug_string(out, text);
  return out;
}

}  // namespace

CatalogResult<OpenedLibrary> Journal::open(std::unique_ptr<Store> store) {
  auto snap_bytes = store->read(kSnapFile);
  if (!snap_bytes) return std::unexpected(io(snap_bytes.error()));
  auto log_read = store->read(kLogFile);
  if (!log_read) return std::unexpected(io(log_read.error()));
  const bool has_snapshot = snap_bytes->has_value();
  const bool has_log = log_read->has_value();
  const std::string log = has_log ? std::move(**log_read) : std::string();

  LoadReport report;
  report.created = !has_snapshot && !has_log;
  Catalog catalog;
  std::uint64_t start_seq = 0;
  std::uint32_t snapshot_version = kSnapshotVersion;
  if (has_snapshot) {
    const std::string& text = **snap_bytes;
    // The file pass first: when it reads, it also gives what the header
    // pass would, and the header pass runs only to find its own error.
    std::optional<SnapHeader> seen;
    auto file = read_snap_file(text, &seen);
    if (!seen) {
      auto header = read_snap_header(text);
      if (!header) return std::unexpected(CatalogError::corrupt(base::format("{}: {}", kSnapFile, header.error().display())));
      seen = std::move(*header);
    }
    if (seen->format != kSnapshotFormat) {
      return std::unexpected(CatalogError::corrupt(
          base::format("{}: not a Pellora catalog (format {})", kSnapFile, debug_quoted(seen->format))));
    }
    if (seen->version > kSnapshotVersion) {
      return std::unexpected(newer(base::format("{} is catalog format v{}", kSnapFile, seen->version)));
    }
    snapshot_version = seen->version;
    if (!file) return std::unexpected(CatalogError::corrupt(base::format("{}: {}", kSnapFile, file.error().display())));
    catalog = std::move(file->catalog);
    report.repairs = catalog.repair();
    for (const std::string& message : report.repairs) {
      base::log_warn(kOpenTarget, base::format("{}: {}", kSnapFile, message));
    }
    start_seq = file->seq;
  }
  snap_bytes->reset();

  Journal journal(std::move(store));
  journal.seq_ = start_seq;
  journal.snapshot_seq_ = start_seq;
  report.snapshot_seq = start_seq;

  // Replay.
  enum class End { Log, Torn, Damaged };
  End end = End::Log;
  bool last_had_line_feed = true;
  LineCutter lines(log);
  while (auto line = lines.next()) {
    const std::uint64_t last = journal.seq_;
    std::optional<std::string_view> text = cleaned(line->text);
    if (text && blank(*text)) continue;
    DecodedLine decoded = text ? decode_line(*text) : DecodedLine{};
    if (decoded.kind != DecodedLine::Kind::Record) {
      // A failed write may have left the start of a line before a whole
      // record: look for one inside the line.
      bool found = false;
      if (line->text.size() >= 8) {
        for (std::size_t k = line->text.find(kRecordStart, 1); k != std::string_view::npos;
             k = line->text.find(kRecordStart, k + 1)) {
          std::optional<std::string_view> rest = cleaned(line->text.substr(k));
          if (!rest) continue;
          DecodedLine inner = decode_line(*rest);
          if (inner.kind == DecodedLine::Kind::Record && inner.seq <= last + 1) {
            base::log_warn(kOpenTarget,
                            base::format("catalog log: skipped a partial record ({} bytes) left by a failed write", k));
            ++report.partial;
            decoded = std::move(inner);
            found = true;
            break;
          }
        }
      }
      if (!found) {
        if (text && decoded.kind == DecodedLine::Kind::Unreadable) {
          return std::unexpected(
              newer(base::format("{} record {} holds a change this version doesn't know", kLogFile, decoded.seq)));
        }
        end = End::Torn;  // decided below: torn or damaged
      }
    }
    if (end == End::Log && decoded.seq > last + 1) end = End::Torn;
    if (end != End::Log) {
      // Recovery from a bad line at line->begin: nothing after it is applied.
      bool later_record = false;
      LineCutter rest(log, line->begin + line->text.size() + (line->has_line_feed ? 1 : 0));
      while (auto later = rest.next()) {
        std::optional<std::string_view> later_text = cleaned(later->text);
        if (!later_text || blank(*later_text)) continue;
        DecodedLine d = decode_line(*later_text);
        if (d.kind == DecodedLine::Kind::Unreadable) {
          return std::unexpected(
              newer(base::format("{} record {} holds a change this version doesn't know", kLogFile, d.seq)));
        }
        if (d.kind == DecodedLine::Kind::Record) later_record = true;
      }
      if (later_record) {
        end = End::Damaged;
        const std::string copy = base::format("{}.damaged-{}", kLogFile, last);
        if (IoStatus s = journal.store_->write_atomic(copy, log); !s) return std::unexpected(io(s.error()));
        base::log_warn(kOpenTarget, base::format("catalog log damaged at byte {}; kept as {}; state recovered up to op {}",
                                                  line->begin, copy, last));
        report.damaged_copy = copy;
        if (auto s = journal.snapshot_with_unlogged(catalog, 0); !s) return std::unexpected(std::move(s.error()));
      } else {
        const std::uint64_t torn = log.size() - line->begin;
        base::log_warn(kOpenTarget, base::format("catalog log: dropped a torn final record ({} bytes)", torn));
        report.torn_bytes = torn;
        if (IoStatus s = journal.store_->truncate(kLogFile, line->begin); !s) return std::unexpected(io(s.error()));
        journal.log_bytes_ = line->begin;
      }
      break;
    }
    const std::uint64_t n = decoded.seq;
    if (n <= last) {
      ++report.skipped;
    } else {
      auto applied = catalog.apply(std::move(*decoded.op));
      if (applied) {
        ++report.replayed;
      } else {
        // The user saw this change applied; say that it is gone.
        ++report.failed;
        base::log_warn(kOpenTarget, base::format("catalog log: record {} could not be applied and was passed over: {}",
                                                  n, applied.error().display()));
      }
      journal.seq_ = n;
    }
    ++journal.log_records_;
    last_had_line_feed = line->has_line_feed;
  }

  if (end == End::Log) {
    journal.log_bytes_ = log.size();
    if (!last_had_line_feed) {
      if (IoStatus s = journal.store_->append(kLogFile, "\n"); !s) return std::unexpected(io(s.error()));
      journal.log_bytes_ += 1;
    }
  }

  if (report.created) {
    const std::string first = base::format("{{\"format\":\"{}\",\"version\":{},\"seq\":0,\"catalog\":{}}}\n",
                                           kSnapshotFormat, kSnapshotVersion, catalog.to_snapshot());
    if (IoStatus s = journal.store_->write_atomic(kSnapFile, first); !s) {
      base::log_warn(kOpenTarget, base::format("catalog: can't write the new library's snapshot: {}", s.error().display()));
    }
  } else if (end != End::Damaged && (!has_snapshot || snapshot_version != kSnapshotVersion)) {
    report.upgraded_from = has_snapshot ? snapshot_version : 0;
    if (auto s = journal.snapshot_with_unlogged(catalog, 0); s) {
      base::log_info(kOpenTarget, base::format("catalog: upgraded from format v{} to v{}", *report.upgraded_from,
                                                kSnapshotVersion));
    } else {
      base::log_warn(kOpenTarget, base::format("catalog: can't write the format v{} snapshot: {}", kSnapshotVersion,
                                                s.error().display()));
    }
  }
  catalog.restart_version();
  return OpenedLibrary{std::move(journal), std::move(catalog), std::move(report)};
}

}  // namespace osprane::catalog
