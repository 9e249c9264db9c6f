#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "catalog/journal.h"
#include "catalog/log_line.h"
#include "catalog/testing/journal_fixture.h"

namespace osprane::catalog {
namespace {

using namespace fixture;
using Level = base::LogLevel;
using Files = std::map<std::string, std::string>;

constexpr std::string_view kEmptySnapshot =
    "{\"format\":\"osprane-catalog\",\"version\":9,\"seq\":0,\"catalog\":{\"photos\":{},\"albums\":{},\"next_photo\":"
    "0,\"next_album\":0,\"next_stack\":0}}\n";

TEST(SnapshotFile, ExactBytesAndOrder) {
  EXPECT_EQ(snapshot_text(0, Catalog()), kEmptySnapshot);
  const Catalog two = applied({add_photo(10), add_photo(2)});
  const std::string text = snapshot_text(5, two);
  EXPECT_TRUE(text.starts_with("{\"format\":\"osprane-catalog\",\"version\":9,\"seq\":5,\"catalog\":{\"photos\":{\"2\":"));
  EXPECT_LT(text.find("\"2\":"), text.find("\"10\":"));
  EXPECT_TRUE(text.ends_with("}}\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.substr(text.find("\"catalog\":") + 10, text.size() - text.find("\"catalog\":") - 12),
            two.to_snapshot());
}

TEST(SnapshotFile, ReadingRules) {
  const std::string catalog_min = "{\"photos\":{},\"albums\":{},\"next_photo\":3,\"next_album\":0}";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"{\"catalog\":" + catalog_min + ",\"extra\":[1,{\"a\":2}],\"seq\":4,\"version\":3,\"format\":\"osprane-catalog\"}\n\n\n",
       ""},
      {"{\"format\":\"osprane-catalog\",\"version\":9,\"seq\":1,\"catalog\":" + catalog_min + ",\"catalog\":" +
           catalog_min + "}",
       "duplicate field `catalog`"},
      {"{\"format\":\"osprane-catalog\",\"version\":9,\"seq\":1,\"catalog\":" + catalog_min + "}x", "trailing"},
      {"{\"format\":\"osprane-catalog\",\"version\":9,\"seq\":1,\"catalog\":{\"photos\":{},\"next_photo\":0,"
       "\"next_album\":0}}",
       "missing field `albums`"},
      {"[1,2]", "struct SnapFile"},
  };
  for (const Case& c : cases) {
    auto header = read_snap_header(c.text);
    auto file = read_snap_file(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(header) << c.text;
      ASSERT_TRUE(file) << file.error().display();
      EXPECT_EQ(file->seq, 4u);
      EXPECT_EQ(header->version, 3u);
      EXPECT_EQ(file->catalog.data().next_photo, 3u);
      EXPECT_EQ(file->catalog.data().next_stack, 0u);
    } else {
      ASSERT_FALSE(file) << c.text;
      EXPECT_NE(file.error().display().find(c.error), std::string::npos) << file.error().display();
    }
  }
  auto big = read_snap_header("{\"format\":\"osprane-catalog\",\"version\":4294967296,\"seq\":0}");
  ASSERT_FALSE(big);
  auto not_object = read_snap_header("7");
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().display().find("struct SnapHeader"), std::string::npos);
}

// ---- Opening -------------------------------------------------------------------

struct Opened {
  OpenedLibrary lib;
  Files files;
};

Opened open_ok(const Files& files) {
  auto folder = folder_with(files);
  auto opened = open_folder(folder);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
  if (!opened) std::abort();
  return Opened{std::move(*opened), folder->files()};
}

std::string log_of(std::uint64_t from, std::uint64_t to) {
  std::string out;
  for (std::uint64_t n = from; n <= to; ++n) out += line(n, set_browsed("/f" + std::to_string(n), "t"));
  return out;
}

TEST(JournalOpen, EmptyFolderCreatesALibrary) {
  osprane::testing::LogCapture log;
  Opened o = open_ok({});
  EXPECT_TRUE(o.lib.report.created);
  EXPECT_EQ(o.files, (Files{{"catalog.snap", std::string(kEmptySnapshot)}}));
  EXPECT_EQ(o.lib.journal.seq(), 0u);
  EXPECT_TRUE(log.records().empty());
}

TEST(JournalOpen, SkipsWhatTheSnapshotHolds) {
  std::vector<Op> records;
  for (int n = 1; n <= 10; ++n) records.push_back(set_browsed("/f" + std::to_string(n), "t"));
  const std::string snap = snapshot_text(10, applied(records));
  const std::string log = log_of(8, 12);
  Opened o = open_ok({{"catalog.snap", snap}, {"catalog.log", log}});
  const LoadReport& r = o.lib.report;
  EXPECT_EQ(r.skipped, 3u);
  EXPECT_EQ(r.replayed, 2u);
  EXPECT_EQ(r.snapshot_seq, 10u);
  EXPECT_EQ(o.lib.journal.seq(), 12u);
  EXPECT_EQ(o.lib.journal.log_records(), 5u);
  EXPECT_EQ(o.lib.journal.log_bytes(), log.size());
  EXPECT_EQ(o.files.at("catalog.log"), log);
  EXPECT_EQ(o.files.at("catalog.snap"), snap);
  EXPECT_EQ(o.lib.catalog.version(), 0u);
  EXPECT_FALSE(o.lib.catalog.touched_since(0));
  EXPECT_EQ(o.lib.catalog.data().browsed.size(), 12u);
}

TEST(JournalOpen, LineOutcomes) {
  const std::string snap5 = snapshot_text(0, Catalog());
  const std::string l1 = line(1, add_photo(1));
  const std::string l2 = line(2, set_rating(1, 3));
  const std::string l3 = line(3, set_rating(9, 2));  // no photo 9: fails on replay
  const std::string l4 = line(4, set_rating(1, 5));
  std::string unknown = "{\"op\":\"setSparkle\",\"id\":1}";
  const std::string unknown_line =
      "{\"seq\":3,\"crc\":" + std::to_string(crc32_of(unknown)) + ",\"op\":" + unknown + "}\n";
  struct Case {
    const char* name;
    std::string log;
    std::uint64_t replayed, failed, seq, partial, torn;
    std::string warning;  // the one expected warning; empty for none
    std::string final_log;
  };
  const std::string half = l2.substr(0, 20);
  const std::string crlf = l1.substr(0, l1.size() - 1) + "\r\r\n" + "\n  \t\n" + l2;
  const Case cases[] = {
      {"plain", l1 + l2, 2, 0, 2, 0, 0, "", l1 + l2},
      {"no final line feed", l1 + l2.substr(0, l2.size() - 1), 2, 0, 2, 0, 0, "", l1 + l2},
      {"torn tail", l1 + half, 1, 0, 1, 0, half.size(),
       "catalog log: dropped a torn final record (" + std::to_string(half.size()) + " bytes)", l1},
      {"partial write before a record", l1 + half + l2, 2, 0, 2, 1, 0,
       "catalog log: skipped a partial record (20 bytes) left by a failed write", l1 + half + l2},
      {"failed record", l1 + l2 + l3 + l4, 3, 1, 4, 0, 0,
       "catalog log: record 3 could not be applied and was passed over: no such photo PhotoId(9)", l1 + l2 + l3 + l4},
      {"gap at the end is torn", l1 + line(3, set_rating(1, 1)), 1, 0, 1, 0, line(3, set_rating(1, 1)).size(),
       "catalog log: dropped a torn final record (" + std::to_string(line(3, set_rating(1, 1)).size()) + " bytes)",
       l1},
      {"carriage returns and blank lines", crlf, 2, 0, 2, 0, 0, "", crlf},
      {"not UTF-8 at the end", l1 + "\xff\xfe\n", 1, 0, 1, 0, 3, "catalog log: dropped a torn final record (3 bytes)",
       l1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    osprane::testing::LogCapture log;
    Opened o = open_ok({{"catalog.snap", snap5}, {"catalog.log", c.log}});
    EXPECT_EQ(o.lib.report.replayed, c.replayed);
    EXPECT_EQ(o.lib.report.failed, c.failed);
    EXPECT_EQ(o.lib.report.partial, c.partial);
    EXPECT_EQ(o.lib.report.torn_bytes, c.torn);
    EXPECT_EQ(o.lib.journal.seq(), c.seq);
    EXPECT_EQ(o.files.at("catalog.log"), c.final_log);
    EXPECT_EQ(o.lib.journal.log_bytes(), c.final_log.size());
    const auto warnings = log.messages_at(Level::Warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings[0];
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
  (void)unknown_line;
}

TEST(JournalOpen, DamagedLogIsKeptAside) {
  std::string log = log_of(1, 5) + "garbage in the middle\n" + log_of(6, 8);
  osprane::testing::LogCapture capture;
  Opened o = open_ok({{"catalog.log", log}});
  EXPECT_EQ(o.lib.report.damaged_copy, "catalog.log.damaged-5");
  EXPECT_FALSE(o.lib.report.upgraded_from);
  EXPECT_EQ(o.files.at("catalog.log.damaged-5"), log);
  EXPECT_EQ(o.files.at("catalog.log"), "");
  EXPECT_EQ(o.lib.journal.seq(), 5u);
  EXPECT_EQ(o.lib.journal.snapshot_seq(), 5u);
  EXPECT_EQ(o.lib.catalog.data().browsed.size(), 5u);
  auto reread = read_snap_file(o.files.at("catalog.snap"));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->seq, 5u);
  EXPECT_EQ(capture.messages_at(Level::Warn),
            std::vector<std::string>{"catalog log damaged at byte " + std::to_string(log_of(1, 5).size()) +
                                     "; kept as catalog.log.damaged-5; state recovered up to op 5"});

  // A gap followed by more records is damage too.
  const std::string gap = log_of(1, 5) + log_of(7, 8);
  Opened g = open_ok({{"catalog.snap", snapshot_text(0, Catalog())}, {"catalog.log", gap}});
  EXPECT_EQ(g.lib.report.damaged_copy, "catalog.log.damaged-5");
}

TEST(JournalOpen, RefusesWhatItCannotRead) {
  const std::string unknown = "{\"op\":\"setSparkle\",\"id\":1}";
  const std::string unknown_line =
      "{\"seq\":2,\"crc\":" + std::to_string(crc32_of(unknown)) + ",\"op\":" + unknown + "}\n";
  const std::string snap = snapshot_text(0, Catalog());
  std::string v10 = snap;
  v10.replace(v10.find("\"version\":9"), 11, "\"version\":10");
  std::string other = snap;
  other.replace(other.find("osprane-catalog"), 15, "lr\\\"cat");
  struct Case {
    const char* name;
    Files files;
    std::string error;
  };
  const Case cases[] = {
      {"unknown change", {{"catalog.snap", snap}, {"catalog.log", log_of(1, 1) + unknown_line + log_of(3, 3)}},
       "this library was written by a newer version of Pellora (catalog.log record 2 holds a change this version "
       "doesn't know; this version reads catalog format v9 and older); update Pellora to open it. The library was "
       "left unchanged."},
      {"unknown change after a bad line",
       {{"catalog.snap", snap}, {"catalog.log", log_of(1, 1) + "junk\n" + unknown_line}},
       "this library was written by a newer version of Pellora (catalog.log record 2 holds a change this version "
       "doesn't know; this version reads catalog format v9 and older); update Pellora to open it. The library was "
       "left unchanged."},
      {"newer snapshot", {{"catalog.snap", v10}},
       "this library was written by a newer version of Pellora (catalog.snap is catalog format v10; this version "
       "reads catalog format v9 and older); update Pellora to open it. The library was left unchanged."},
      {"other format", {{"catalog.snap", other}},
       "corrupt catalog data: catalog.snap: not a Pellora catalog (format \"lr\\\"cat\")"},
      {"broken snapshot", {{"catalog.snap", "{\"format\":\"osprane-catalog\",\"version\":9,\"seq\":0,\"catalog\":{}}"}},
       "corrupt catalog data: catalog.snap: missing field `photos`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = folder_with(c.files);
    auto opened = open_folder(folder);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().display().starts_with(c.error)) << opened.error().display();
    EXPECT_EQ(folder->files(), c.files);  // nothing written
  }
}

TEST(JournalOpen, UpgradesOlderFormats) {
  std::string v7 = snapshot_text(3, applied({add_photo(1)}));
  v7.replace(v7.find("\"version\":9"), 11, "\"version\":7");
  osprane::testing::LogCapture log;
  Opened o = open_ok({{"catalog.snap", v7}, {"catalog.log", line(4, set_rating(1, 4))}});
  EXPECT_EQ(o.lib.report.upgraded_from, 7u);
  EXPECT_EQ(o.files.at("catalog.log"), "");
  EXPECT_EQ(o.files.at("catalog.snap"), snapshot_text(4, applied({add_photo(1), set_rating(1, 4)})));
  EXPECT_EQ(log.messages_at(Level::Info), std::vector<std::string>{"catalog: upgraded from format v7 to v9"});

  Opened only_log = open_ok({{"catalog.log", log_of(1, 3)}});
  EXPECT_EQ(only_log.lib.report.upgraded_from, 0u);
  EXPECT_FALSE(only_log.lib.report.created);
  EXPECT_EQ(only_log.lib.report.replayed, 3u);
  EXPECT_EQ(only_log.files.at("catalog.log"), "");
  EXPECT_EQ(read_snap_file(only_log.files.at("catalog.snap"))->seq, 3u);
}

// A log of k records cut at every byte opens with the records wholly before
// the cut applied (a final record without its line feed counts as whole).
TEST(JournalOpen, LogCutAtEveryByte) {
  osprane::testing::LogCapture quiet;
  const std::string snap = snapshot_text(0, Catalog());
  std::vector<std::size_t> ends;  // offset of each record's closing brace
  std::string log;
  for (std::uint64_t n = 1; n <= 6; ++n) {
    log += line(n, set_browsed("/folder/" + std::to_string(n), "2024-01-0" + std::to_string(n)));
    ends.push_back(log.size() - 2);
  }
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    SCOPED_TRACE(cut);
    Opened o = open_ok({{"catalog.snap", snap}, {"catalog.log", log.substr(0, cut)}});
    std::size_t whole = 0;
    while (whole < ends.size() && ends[whole] < cut) ++whole;
    EXPECT_EQ(o.lib.report.replayed, whole);
    // A whole final record missing its line feed gets one.
    const std::size_t line_end = whole == 0 ? 0 : ends[whole - 1] + 2;
    EXPECT_EQ(o.lib.report.torn_bytes, cut > line_end ? cut - line_end : 0);
    EXPECT_EQ(o.files.at("catalog.log"), log.substr(0, line_end));
  }
}

}  // namespace
}  // namespace osprane::catalog

namespace osprane::catalog {
namespace {

TEST(LogLines, DecodeOutcomes) {
  const std::string example =
      "{\"seq\":17,\"crc\":2430332266,\"op\":{\"op\":\"setRating\",\"id\":42,\"rating\":4}}";
  DecodedLine d = decode_line(example);
  ASSERT_EQ(d.kind, DecodedLine::Kind::Record);
  EXPECT_EQ(d.seq, 17u);
  ASSERT_TRUE(d.op);
  const auto* rating = std::get_if<ops::SetRating>(&*d.op);
  ASSERT_TRUE(rating);
  EXPECT_EQ(rating->id, 42u);
  EXPECT_EQ(rating->rating, 4u);
  EXPECT_EQ(encode_record(17, *d.op), example);

  std::string changed = example;
  changed[changed.find("42")] = '5';
  EXPECT_EQ(decode_line(changed).kind, DecodedLine::Kind::Invalid);

  const std::string unknown = "{\"op\":\"setSparkle\",\"id\":42,\"rating\":4}";
  const std::string unknown_line = "{\"seq\":17,\"crc\":" + std::to_string(crc32_of(unknown)) + ",\"op\":" + unknown + "}";
  DecodedLine u = decode_line(unknown_line);
  EXPECT_EQ(u.kind, DecodedLine::Kind::Unreadable);
  EXPECT_EQ(u.seq, 17u);
  DecodedLine empty = decode_line("{\"seq\":1,\"crc\":0,\"op\":}");
  EXPECT_EQ(empty.kind, DecodedLine::Kind::Unreadable);
  EXPECT_EQ(empty.seq, 1u);
  DecodedLine trailing = decode_line(
      "{\"seq\":1,\"crc\":" + std::to_string(crc32_of("{\"op\":\"removePhoto\",\"id\":1} x")) +
      ",\"op\":{\"op\":\"removePhoto\",\"id\":1} x}");
  EXPECT_EQ(trailing.kind, DecodedLine::Kind::Unreadable);
}

TEST(SnapshotFile, NonFiniteNumbersStillReadBack) {
  CatalogData data;
  model::Photo photo = model::Photo::make(3, model::Source::file("/v.mov"), "v.mov", "mov", 1920, 1080, "t");
  photo.duration = std::numeric_limits<double>::quiet_NaN();
  data.photos.emplace(3, model::PhotoPtr::make(std::move(photo)));
  data.next_photo = 3;
  const std::string text = snapshot_text(1, Catalog(std::move(data)));
  auto back = read_snap_file(text);
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->catalog.photos().size(), 1u);
  EXPECT_FALSE(back->catalog.photos().begin()->second->duration);
}

}  // namespace
}  // namespace osprane::catalog

namespace osprane::catalog {
namespace {

using Files = std::map<std::string, std::string>;

// The number of the first step of a clean opening that matches.
std::uint64_t step_of(const Files& files, MemStep kind, std::string_view name) {
  auto folder = fixture::folder_with(files);
  std::uint64_t seen = 0;
  std::uint64_t found = 0;
  folder->set_observer([&](MemStep k, std::string_view n) {
    ++seen;
    if (found == 0 && k == kind && n == name) found = seen;
  });
  (void)fixture::open_folder(folder);
  return found;
}

TEST(JournalOpen, FailureTable) {
  using namespace fixture;
  const std::string snap = snapshot_text(0, Catalog());
  std::string v7 = snap;
  v7.replace(v7.find("\"version\":9"), 11, "\"version\":7");
  std::string log5;
  for (int n = 1; n <= 5; ++n) log5 += line(n, set_browsed("/d/" + std::to_string(n), "t"));
  const std::string damaged = log5 + "junk\n" + line(6, set_browsed("/d/6", "t"));
  const std::string torn = log5 + "{\"seq\":6,\"cr";
  const std::string unterminated = log5.substr(0, log5.size() - 1);
  const std::string eio = "catalog storage: Input/output error";
  struct Case {
    const char* name;
    Files files;
    MemStep step;
    std::string file;
    std::string error;    // the opening's error, or empty when it opens
    std::string warning;  // the warning logged when it opens
  };
  const Case cases[] = {
      {"snapshot unreadable", {{"catalog.snap", snap}}, MemStep::Read, "catalog.snap", eio, ""},
      {"log unreadable", {{"catalog.snap", snap}, {"catalog.log", log5}}, MemStep::Read, "catalog.log", eio, ""},
      {"final line feed", {{"catalog.snap", snap}, {"catalog.log", unterminated}}, MemStep::Write, "catalog.log", eio, ""},
      {"damaged copy", {{"catalog.snap", snap}, {"catalog.log", damaged}}, MemStep::Create,
       "catalog.log.damaged-5.tmp", eio, ""},
      {"snapshot after damage", {{"catalog.snap", snap}, {"catalog.log", damaged}}, MemStep::Create,
       "catalog.snap.tmp", eio, ""},
      {"torn cut", {{"catalog.snap", snap}, {"catalog.log", torn}}, MemStep::Truncate, "catalog.log", eio, ""},
      {"new library snapshot", {}, MemStep::Create, "catalog.snap.tmp", "",
       "catalog: can't write the new library's snapshot: Input/output error"},
      {"upgrade snapshot", {{"catalog.snap", v7}}, MemStep::Create, "catalog.snap.tmp", "",
       "catalog: can't write the format v9 snapshot: catalog storage: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t n = step_of(c.files, c.step, c.file);
    ASSERT_GT(n, 0u);
    auto folder = folder_with(c.files);
    folder->set_fault({MemFault::Kind::Eio, n});
    osprane::testing::LogCapture log;
    auto opened = open_folder(folder);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().display();
      EXPECT_EQ(log.messages_at(base::LogLevel::Warn), std::vector<std::string>{c.warning});
      if (c.files.contains("catalog.snap")) {
        EXPECT_EQ(opened->report.upgraded_from, 7u);
      }
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().display(), c.error);
    }
  }
}

}  // namespace
}  // namespace osprane::catalog
