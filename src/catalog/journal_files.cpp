// The two file formats of the journal: log lines and the snapshot file.
#include <chrono>
#include <limits>
#include <string>

#include "base/format.h"
#include "base/log.h"
#include "catalog/internal/stored_form.h"
#include "catalog/journal.h"
#include "catalog/log_line.h"
#include "json/codec.h"
#include "json/record.h"
#include "json/text_reader.h"

template <>
struct osprane::json::Describe<osprane::catalog::LoadReport> {
  using T = osprane::catalog::LoadReport;
  static constexpr std::string_view name = "LoadReport";
  static constexpr auto fields = std::make_tuple(
      field("repairs", &T::repairs), field("damaged_copy", &T::damaged_copy),
      field("upgraded_from", &T::upgraded_from), field("snapshot_seq", &T::snapshot_seq),
      field("replayed", &T::replayed), field("skipped", &T::skipped), field("failed", &T::failed),
      field("torn_bytes", &T::torn_bytes), field("partial", &T::partial), field("created", &T::created));
};

template <>
struct osprane::json::Describe<osprane::catalog::SnapshotTiming> {
  using T = osprane::catalog::SnapshotTiming;
  static constexpr std::string_view name = "SnapshotTiming";
  static constexpr auto fields = std::make_tuple(
      field("serializeMs", &T::serialize_ms), field("writeSyncMs", &T::write_sync_ms),
      field("resetMs", &T::reset_ms), field("totalMs", &T::total_ms), field("blockingMs", &T::blocking_ms),
      field("background", &T::background), field("bytes", &T::bytes), field("records", &T::records));
};

template <>
struct osprane::json::Describe<osprane::catalog::PersistStats> {
  using T = osprane::catalog::PersistStats;
  static constexpr std::string_view name = "PersistStats";
  static constexpr auto fields = std::make_tuple(
      field("appends", &T::appends), field("lastAppendMs", &T::last_append_ms),
      field("maxAppendMs", &T::max_append_ms), field("snapshots", &T::snapshots),
      field("lastSnapshot", &T::last_snapshot), field("maxSnapshotMs", &T::max_snapshot_ms),
      field("maxBlockingMs", &T::max_blocking_ms), field("snapshotRunning", &T::snapshot_running),
      field("failedSnapshots", &T::failed_snapshots));
};

namespace osprane::catalog {

std::string LoadReport::to_json() const { return json::to_text(*this); }
std::string PersistStats::to_json() const { return json::to_text(*this); }

CatalogError io(const IoError& error) { return CatalogError::storage(error.display()); }

CatalogError newer(std::string_view text) {
  return CatalogError::too_new(
      base::format("{}; this version reads catalog format v{} and older", text, kSnapshotVersion));
}

// ---- Log lines ---------------------------------------------------------------

void append_record_line(std::string& out, std::string& scratch, std::uint64_t seq, const Op& op) {
  scratch.clear();
  op.write_json(scratch);
  out.append("{\"seq\":").append(std::to_string(seq));
  out.append(",\"crc\":").append(std::to_string(crc32_of(scratch)));
  out.append(",\"op\":").append(scratch).append("}\n");
}

std::string encode_record(std::uint64_t seq, const Op& op) {
  std::string line;
  std::string scratch;
  scratch.reserve(128);
  append_record_line(line, scratch, seq, op);
  line.pop_back();
  return line;
}

DecodedLine decode_line(std::string_view line) {
  const std::optional<LogFrame> frame = decode_frame(line);
  if (!frame) return {};
  auto op = Op::read_json(frame->op_text);
  if (!op) return DecodedLine{DecodedLine::Kind::Unreadable, frame->seq, std::nullopt};
  return DecodedLine{DecodedLine::Kind::Record, frame->seq, std::move(*op)};
}

// ---- Snapshot file -----------------------------------------------------------

namespace {

// Reads one object member by member; `member` reads or skips the value of
// each key and reports whether the key was one of the record's.
template <class Member>
json::Status read_members(json::TextReader& r, std::string_view expected, Member&& member) {
  if (json::Status s = r.begin_object(expected); !s) return s;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::string name(**key);
    if (json::Status s = r.read_colon(); !s) return s;
    if (json::Status s = member(name); !s) return s;
  }
  if (json::Status s = r.end_object(); !s) return s;
  return r.finish();
}

template <class T>
json::Status read_once(json::TextReader& r, bool& seen, std::string_view key, T& out) {
  if (seen) return std::unexpected(r.error_here(json::duplicate_field(key)));
  seen = true;
  return json::read(r, out);
}

}  // namespace

json::Result<SnapHeader> read_snap_header(std::string_view text) {
  json::TextReader r(text);
  SnapHeader header;
  bool has_format = false;
  bool has_version = false;
  json::Status s = read_members(r, "struct SnapHeader", [&](const std::string& key) -> json::Status {
    if (key == "format") return read_once(r, has_format, key, header.format);
    if (key == "version") return read_once(r, has_version, key, header.version);
    return r.skip_value();
  });
  if (!s) return std::unexpected(std::move(s.error()));
  if (!has_format) return std::unexpected(r.error_here(json::missing_field("format")));
  if (!has_version) return std::unexpected(r.error_here(json::missing_field("version")));
  return header;
}

json::Result<SnapFile> read_snap_file(std::string_view text, std::optional<SnapHeader>* header) {
  json::TextReader r(text);
  std::uint64_t seq = 0;
  CatalogData data;
  bool has_seq = false;
  bool has_catalog = false;
  // The header as the header pass would read it: a string "format" and a
  // u32 "version", each once; anything else leaves it to that pass.
  SnapHeader seen;
  int formats = 0;
  int versions = 0;
  bool header_readable = true;
  json::Status s = read_members(r, "struct SnapFile", [&](const std::string& key) -> json::Status {
    if (key == "seq") return read_once(r, has_seq, key, seq);
    if (header != nullptr && key == "format") {
      ++formats;
      if (r.peek() != '"') {
        header_readable = false;
        return r.skip_value();
      }
      auto text = r.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      seen.format = std::move(*text);
      return {};
    }
    if (header != nullptr && key == "version") {
      ++versions;
      const auto next = r.peek();
      if (next != '-' && !(next >= '0' && next <= '9')) {
        header_readable = false;
        return r.skip_value();
      }
      auto number = r.read_number("u32");
      if (!number) return std::unexpected(std::move(number.error()));
      if (number->kind != json::Kind::UInt || number->u > std::numeric_limits<std::uint32_t>::max()) {
        header_readable = false;
      } else {
        seen.version = static_cast<std::uint32_t>(number->u);
      }
      return {};
    }
    if (key == "catalog") {
      // A second catalog refuses the file before the first is thrown away.
      if (has_catalog) return std::unexpected(r.error_here(json::duplicate_field(key)));
      has_catalog = true;
      return json::read(r, data);
    }
    return r.skip_value();
  });
  if (!s) return std::unexpected(std::move(s.error()));
  if (!has_seq) return std::unexpected(r.error_here(json::missing_field("seq")));
  if (!has_catalog) return std::unexpected(r.error_here(json::missing_field("catalog")));
  if (header != nullptr && header_readable && formats == 1 && versions == 1) *header = std::move(seen);
  return SnapFile{seq, Catalog(std::move(data))};
}

IoStatus write_snapshot(Counter& sink, std::uint64_t seq, const Catalog& catalog, double& serialize_ms) {
  const auto start = std::chrono::steady_clock::now();
  sink.write(base::format("{{\"format\":\"{}\",\"version\":{},\"seq\":{},\"catalog\":", kSnapshotFormat,
                          kSnapshotVersion, seq));
  json::write_text(sink, catalog.data(), internal::stored_form());
  sink.write("}\n");
  if (IoStatus st = sink.sink_status(); !st) return st;
  if (IoStatus st = sink.flush(); !st) return st;
  serialize_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return {};
}

}  // namespace osprane::catalog
