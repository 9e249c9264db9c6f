// Reading the photos of a snapshot in parallel must give what the serial
// reader gives, on whole files and on damaged ones: the same catalog and
// LoadReport, or the same error text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "catalog/internal/parallel_read.h"
#include "catalog/safe_file.h"
#include "catalog/journal.h"
#include "catalog/testing/journal_fixture.h"

namespace osprane::catalog {
namespace {

using namespace fixture;

// Sets how the photos object is read while alive.
class ReadMode {
 public:
  ReadMode(std::size_t from, std::size_t run)
      : from_(internal::parallel_photos_from()), run_(internal::parallel_run_bytes()) {
    internal::set_parallel_photos_from(from);
    internal::set_parallel_run_bytes(run);
  }
  ~ReadMode() {
    internal::set_parallel_photos_from(from_);
    internal::set_parallel_run_bytes(run_);
  }
  ReadMode(const ReadMode&) = delete;
  ReadMode& operator=(const ReadMode&) = delete;

 private:
  std::size_t from_;
  std::size_t run_;
};

// Everything opening tells: the error text, or the report and the catalog.
std::string outcome(const std::string& snapshot) {
  auto opened = open_folder(folder_with({{"catalog.snap", snapshot}}));
  if (!opened) return "error: " + opened.error().display();
  return "ok: " + opened->report.to_json() + "\n" + opened->catalog.to_snapshot();
}

std::string serial_outcome(const std::string& snapshot) {
  ReadMode serial(std::numeric_limits<std::size_t>::max(), 0);
  return outcome(snapshot);
}

// Runs of about `run` bytes, so that a small file is cut into many.
std::string parallel_outcome(const std::string& snapshot, std::size_t run) {
  ReadMode parallel(0, run);
  return outcome(snapshot);
}

// Photos with the kinds of values a library holds: escaped and non-ASCII
// text (one caption spells a member of the photos object), keywords,
// ratings, labels, edits and optional fields.
Catalog varied_catalog(std::uint64_t count) {
  CatalogData data;
  for (std::uint64_t id = 1; id <= count; ++id) {
    model::Photo p = model::Photo::make(id, model::Source::file("/photos/2024/IMG_" + std::to_string(id) + ".CR3"),
                                        "IMG_" + std::to_string(id) + ".CR3", "cr3", 6000, 4000,
                                        "2024-05-01T10:00:00Z");
    p.rating = static_cast<std::uint8_t>(id % 6);
    p.meta.camera = "Canon EOS R5";
    p.meta.keywords = {"beach", "été", "sun\"set"};
    if (id % 3 == 0) p.meta.caption = "a caption with ,\"" + std::to_string(id + 1) + "\":{\"id\": in it";
    if (id % 4 == 0) p.captured = "2024-04-30T09:00:00";
    if (id % 5 == 0) p.edited = "2024-06-01T12:00:00Z";
    if (id % 7 == 0) p.label = model::ColorLabel::Red;
    if (id % 11 == 0) p.duration = 12.5;
    data.photos.emplace(id, model::PhotoPtr::make(std::move(p)));
  }
  data.next_photo = count + 1;
  return Catalog(std::move(data));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The file with members inside photos that look like members of the
// photos object (objects keyed by digits whose first key is "id", under a
// key the reader skips), a repeated photo and ids out of order.
std::string with_lookalikes(std::string text) {
  for (std::uint64_t id : {4u, 9u, 23u, 40u, 41u, 57u}) {
    const std::string at = "{\"id\":" + std::to_string(id) + ",";
    const std::size_t pos = text.find(at);
    if (pos == std::string::npos) continue;
    text.insert(pos + at.size(), "\"kept\":{\"1\":{\"id\":1},\"2\":{\"id\":2,\"x\":[{\"3\":{\"id\":3}}]}},");
  }
  const std::string photos = "\"photos\":{";
  const std::size_t first = text.find(photos) + photos.size();
  // Photo 30 again at the end (with another rating) and photo 2 first.
  const std::size_t p30 = text.find("\"30\":{\"id\":30,");
  const std::size_t p31 = text.find(",\"31\":{\"id\":31,");
  std::string again = text.substr(p30, p31 - p30);
  replace_all(again, "\"rating\":0", "\"rating\":5");
  const std::size_t end = text.find("},\"albums\"");
  text.insert(end, "," + again);
  const std::size_t p2 = text.find("\"2\":{\"id\":2,", first);
  const std::size_t p3 = text.find(",\"3\":{\"id\":3,", first);
  const std::string two = text.substr(p2, p3 - p2);
  text.erase(p2 - 1, p3 - p2 + 1);  // with the comma before it
  text.insert(first, two + ",");
  return text;
}

TEST(ParallelSnapshot, WholeFilesReadAlike) {
  const std::string plain = snapshot_text(7, varied_catalog(150));
  const std::string lookalikes = with_lookalikes(plain);
  std::string spaced = plain;
  replace_all(spaced, ",\"1", ", \"1");
  std::string crlf = lookalikes;
  replace_all(crlf, "},\"", "},\r\n\t\"");
  for (const std::string* text : std::initializer_list<const std::string*>{&plain, &lookalikes, &spaced, &crlf}) {
    const std::string serial = serial_outcome(*text);
    ASSERT_TRUE(serial.starts_with("ok: ")) << serial.substr(0, 300);
    for (std::size_t run : {600u, 2500u, 9000u}) EXPECT_EQ(parallel_outcome(*text, run), serial) << run;
  }
  // The repeated photo keeps its later form.
  const std::string serial = serial_outcome(lookalikes);
  auto opened = open_folder(folder_with({{"catalog.snap", lookalikes}}));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->catalog.photo(30)->rating, 5);
  EXPECT_EQ(opened->catalog.photos().size(), 150u);
}

// Cuts, changed bytes and removed bytes all over the photos object: each
// damaged file opens, or fails with the same text, both ways.
TEST(ParallelSnapshot, DamagedFilesFailAlike) {
  const std::string base = with_lookalikes(snapshot_text(3, varied_catalog(60)));
  const std::size_t photos = base.find("\"photos\":{");
  const std::size_t albums = base.find("\"albums\":");
  const std::string replacements[] = {"\"", "}", "{", ",", "x", "\\", "\x80", "7", "]", " ", ":"};
  std::size_t failures = 0;
  std::size_t cases = 0;
  const std::size_t step = (albums - photos) / 40;
  for (std::size_t k = 0; k <= 40; ++k) {
    const std::size_t at = photos + k * step + k % 7;
    std::vector<std::string> damaged;
    damaged.push_back(base.substr(0, at));
    damaged.push_back(base.substr(0, at) + base.substr(at + 1));
    damaged.push_back(base.substr(0, at) + replacements[k % std::size(replacements)] + base.substr(at + 1));
    damaged.push_back(base.substr(0, at) + replacements[(k + 5) % std::size(replacements)] + base.substr(at));
    for (const std::string& text : damaged) {
      const std::string serial = serial_outcome(text);
      failures += serial.starts_with("error: ") ? 1 : 0;
      ++cases;
      EXPECT_EQ(parallel_outcome(text, k % 2 == 0 ? 700 : 3000), serial) << "damage at byte " << at;
    }
  }
  // Most of these damage the file for good; some (a space, a digit in a
  // number or a text) leave it readable.
  EXPECT_GT(failures, cases / 2);
  EXPECT_LT(failures, cases);
}

// Sets the size from which the photos are written in parallel while alive.
class WriteMode {
 public:
  explicit WriteMode(std::size_t from) : from_(internal::parallel_write_photos_from()) {
    internal::set_parallel_write_photos_from(from);
  }
  ~WriteMode() { internal::set_parallel_write_photos_from(from_); }
  WriteMode(const WriteMode&) = delete;
  WriteMode& operator=(const WriteMode&) = delete;

 private:
  std::size_t from_;
};

std::string serial_snapshot(const Catalog& catalog) {
  const WriteMode mode(std::numeric_limits<std::size_t>::max());
  return snapshot_text(5, catalog);
}

// Writing the photos in pieces on the pool gives the serial writer's bytes:
// tables of no photo and of one block of varied photos, on two workers and
// on the whole pool, with and without a write pace that holds the thread
// back (it then writes serially).
TEST(ParallelSnapshot, WritingInPiecesGivesTheSerialBytes) {
  for (std::uint64_t count : {0u, 150u}) {
    const Catalog catalog = varied_catalog(count);
    const std::string serial = serial_snapshot(catalog);
    const WriteMode mode(0);
    EXPECT_EQ(snapshot_text(5, catalog), serial) << count;
    {
      const base::PoolThreadLimit two(2);
      EXPECT_EQ(snapshot_text(5, catalog), serial) << count;
    }
    auto hurry = std::make_shared<std::atomic<bool>>(false);
    {
      const WritePace pace(std::uint64_t{1} << 40, hurry);
      EXPECT_EQ(snapshot_text(5, catalog), serial) << count;
    }
    hurry->store(true);
    const WritePace pace(std::uint64_t{1} << 40, hurry);
    EXPECT_EQ(snapshot_text(5, catalog), serial) << count;
  }
}

// More blocks than one wave of two workers holds (16 blocks of 512): the
// waves are joined in order.
TEST(ParallelSnapshot, WritingManyWavesGivesTheSerialBytes) {
  std::vector<Op> records;
  for (std::uint64_t id = 1; id <= 8800; ++id) records.push_back(fixture::add_photo(id));
  const Catalog catalog = applied(records);
  const std::string serial = serial_snapshot(catalog);
  const WriteMode mode(0);
  const base::PoolThreadLimit two(2);
  EXPECT_EQ(snapshot_text(5, catalog), serial);
}

// Opening reads the file once when it is whole; the header pass runs only
// when it must report its own error, and the errors come in the order of
// the two passes.
TEST(SnapshotHeader, ErrorsComeInTheOrderOfTheTwoPasses) {
  const std::string body = snapshot_text(2, varied_catalog(3));
  const std::string rest = body.substr(body.find(",\"seq\""));
  const std::string good_catalog = rest.substr(0, rest.size() - 2);  // without "}\n"
  std::string broken_catalog = good_catalog;
  replace_all(broken_catalog, "\"next_album\":0", "\"next_album\":\"x\"");
  struct Case {
    std::string head;     // the members before ,"seq"...
    bool broken;          // the catalog is refused by the file pass
    std::string expected; // the start of the error, or "ok"
  };
  const Case cases[] = {
      {"\"format\":\"osprane-catalog\",\"version\":9", false, "ok"},
      {"\"format\":\"osprane-catalog\",\"version\":3", false, "ok"},
      {"\"format\":\"osprane-catalog\",\"version\":10", false, "catalog.snap is catalog format v10"},
      {"\"format\":\"osprane-catalog\",\"version\":10", true, "catalog.snap is catalog format v10"},
      {"\"format\":\"other\",\"version\":10", true, "catalog.snap: not a Pellora catalog (format \"other\")"},
      {"\"format\":\"osprane-catalog\",\"version\":9,\"format\":\"osprane-catalog\"", false,
       "catalog.snap: duplicate field `format`"},
      {"\"format\":\"osprane-catalog\",\"version\":\"9\"", false, "catalog.snap: invalid type: string \"9\""},
      {"\"format\":\"osprane-catalog\",\"version\":4294967296", false, "catalog.snap: invalid value: integer"},
      {"\"format\":\"osprane-catalog\",\"version\":-1", false, "catalog.snap: invalid value: integer `-1`"},
      {"\"format\":7,\"version\":9", false, "catalog.snap: invalid type: integer `7`"},
      {"\"version\":9", false, "catalog.snap: missing field `format`"},
      {"\"format\":\"osprane-catalog\"", true, "catalog.snap: missing field `version`"},
      {"\"format\":\"osprane-catalog\",\"version\":9", true, "catalog.snap: invalid type: string \"x\""},
  };
  for (const Case& c : cases) {
    const std::string text = "{" + c.head + (c.broken ? broken_catalog : good_catalog) + "}\n";
    // The two passes, one after the other.
    std::string reference = "ok";
    auto header = read_snap_header(text);
    if (!header) {
      reference = "catalog.snap: " + header.error().display();
    } else if (header->format != "osprane-catalog") {
      reference = "catalog.snap: not a Pellora catalog (format \"" + header->format + "\")";
    } else if (header->version > 9) {
      reference = "catalog.snap is catalog format v" + std::to_string(header->version) +
                  "; this version reads catalog format v9 and older";
    } else if (auto file = read_snap_file(text); !file) {
      reference = "catalog.snap: " + file.error().display();
    }
    auto opened = open_folder(folder_with({{"catalog.snap", text}}));
    const std::string got = opened ? "ok" : opened.error().text;
    EXPECT_EQ(got, reference) << c.head;
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
  }
}

}  // namespace
}  // namespace osprane::catalog
