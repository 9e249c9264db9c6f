#include "engine/export/batch.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "engine/session.h"
#include "json/value.h"

namespace osprane::engine::exporting {
namespace {

namespace model = catalog::model;

std::vector<model::PhotoId> batch_ids(const Session& s, std::size_t n) {
  std::vector<model::PhotoId> ids;
  for (const auto& [id, _] : s.catalog.photos()) {
    if (ids.size() == n) break;
    ids.push_back(id);
  }
  return ids;
}

ExportOptions batch_options(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value());
  return ExportOptions::from_json(*parsed);
}

struct BatchDisk {
  std::map<std::string, std::size_t> files;
  WriteFile writer() {
    return [this](const std::string& path, std::span<const std::uint8_t> bytes, bool) -> std::expected<bool, std::string> {
      files[path] = bytes.size();
      return true;
    };
  }
  PathExists probe() {
    return [this](const std::string& path) { return files.contains(path); };
  }
};

TEST(ExportBatch, WorkersByMachineAndBatch) {
  struct Case {
    std::size_t photos, parallelism, workers;
  };
  const Case cases[] = {{10, 8, 2}, {10, 3, 1}, {10, 64, 4}, {1, 64, 1}, {0, 16, 1}, {3, 16, 3}};
  for (const auto& c : cases) EXPECT_EQ(worker_count(c.photos, c.parallelism), c.workers) << c.photos << " " << c.parallelism;
}

TEST(ExportBatch, DemoPhotosInBatchOrder) {
  Session s = Session::with_demo();
  const auto ids = batch_ids(s, 5);
  ASSERT_EQ(ids.size(), 5u);
  const auto options = batch_options(R"({"naming":"shot-{n}","resize":{"mode":"longEdge","value":96}})");
  BatchDisk disk;
  auto records = export_batch(s, ids, options, {"out", std::nullopt}, disk.writer(), disk.probe());
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(records->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& r = (*records)[i];
    ASSERT_NE(r.find("path"), nullptr) << json::print(r);
    EXPECT_EQ(*r.find("path"), json::Value("out/shot-00" + std::to_string(i + 1) + ".jpg"));
    const auto photo = s.catalog.photo(ids[i]);
    const auto [w, h] = output_size(*photo, options);
    EXPECT_EQ(*r.find("width"), json::Value(std::uint64_t{w}));
    EXPECT_EQ(*r.find("height"), json::Value(std::uint64_t{h}));
  }
  EXPECT_TRUE(export_batch(s, {}, options, {"out", std::nullopt}, disk.writer(), disk.probe())->empty());
}

TEST(ExportBatch, ProgressStopsAndFailuresAreRecordedOrFatal) {
  Session s = Session::with_demo();
  const auto ids = batch_ids(s, 6);
  const auto options = batch_options(R"({"resize":{"mode":"longEdge","value":64},"naming":"p{n}"})");
  auto prepared = prepare_batch(s, ids, options);
  ASSERT_TRUE(prepared.has_value());
  BatchDisk disk;
  auto stopped = run_batch(std::move(*prepared), options, {"out", std::nullopt}, disk.writer(), disk.probe(), false,
                           [](std::size_t position, std::string_view) { return position < 3; });
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->size(), 3u);

  // A failing write: recorded and the batch goes on, or the batch's error.
  for (bool fail_fast : {false, true}) {
    auto again = prepare_batch(s, ids, options);
    ASSERT_TRUE(again.has_value());
    WriteFile refusing = [&](const std::string& path, std::span<const std::uint8_t>, bool) -> std::expected<bool, std::string> {
      if (path == "out/p002.jpg") return std::unexpected(std::string("disk full"));
      return true;
    };
    BatchDisk empty;
    auto run = run_batch(std::move(*again), options, {"out", std::nullopt}, refusing, empty.probe(), fail_fast, {});
    if (fail_fast) {
      ASSERT_FALSE(run.has_value());
      EXPECT_EQ(run.error(), "disk full");
    } else {
      ASSERT_TRUE(run.has_value());
      ASSERT_EQ(run->size(), 6u);
      EXPECT_EQ(*(*run)[1].find("error"), json::Value("disk full"));
      EXPECT_NE((*run)[5].find("path"), nullptr);
    }
  }
}

TEST(ExportBatch, PreparationRefusals) {
  Session s = Session::with_demo();
  const auto ids = batch_ids(s, 2);
  auto original = prepare_batch(s, ids, batch_options(R"({"format":"original"})"));
  ASSERT_FALSE(original.has_value());
  EXPECT_NE(original.error().find("is a generated demo photo: it has no original file to export"), std::string::npos);
  const std::vector<model::PhotoId> missing{999999};
  auto none = prepare_batch(s, missing, batch_options("{}"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no such photo");
  // HDR JPEG of a photo without HDR: an ordinary JPEG, no second render.
  auto hdr = prepare_batch(s, ids, batch_options(R"({"format":"jpeg","hdr":true})"));
  ASSERT_TRUE(hdr.has_value());
  const auto& work = std::get<std::unique_ptr<RenderWork>>(hdr->at(0).work);
  EXPECT_FALSE(work->hdr_job.has_value());
  EXPECT_FALSE(work->options.hdr);
}

}  // namespace
}  // namespace osprane::engine::exporting
