// Contact sheets: option reading and refusals, the page geometry, captions
// shortened by grapheme clusters, compositing, and a small sheet run over
// demo photos (page count, cancelling, the PDF's pages).
#include "engine/contact_sheet/contact_sheet.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/session.h"
#include "json/value.h"

namespace osprane::engine::contact_sheet {
namespace {

json::Value cs_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(ContactSheetOptions, DefaultsAndGeometry) {
  struct Case {
    const char* params;
    std::uint32_t width_px, height_px, cell_w, cell_h;
    double width_pt;
  };
  const Case cases[] = {
      {"{}", 1240, 1754, 373, 408, 595.28},
      {R"({"landscape": true})", 1754, 1240, 544, 280, 841.89},
      {R"({"paper": "letter"})", 1275, 1650, 385, 382, 612},
      {R"({"paper": "letter", "landscape": true})", 1650, 1275, 510, 288, 792},
      {R"({"paper": "letter", "landscape": true, "columns": 8, "rows": 10})", 1650, 1275, 191, 115, 792},
  };
  for (const Case& c : cases) {
    auto options = Options::parse(cs_json(c.params));
    ASSERT_TRUE(options) << c.params << ": " << options.error();
    const auto g = options->layout();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->page_width_px, c.width_px) << c.params;
    EXPECT_EQ(g->page_height_px, c.height_px) << c.params;
    EXPECT_EQ(g->cell_width, c.cell_w) << c.params;
    EXPECT_EQ(g->cell_height, c.cell_h) << c.params;
    EXPECT_EQ(g->page_width_pt, c.width_pt) << c.params;
  }
  const auto g = Options{}.layout();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->thumb_width(), 357u);
  EXPECT_EQ(g->thumb_height(), 360u);
  EXPECT_EQ(g->caption_clusters(), 25u);
  EXPECT_TRUE(Options::parse(cs_json("{}")).value() == Options{});
}

TEST(ContactSheetOptions, Refusals) {
  struct Case {
    const char* params;
    const char* error;  // the whole text, or a part of it after '~'
  };
  const Case cases[] = {
      {"[]", "params must be an object"},
      {R"({"columns": 9, "paper": "A4"})", "columns must be 1\u20138 and rows 1\u201310"},
      {R"({"rows": 0})", "columns must be 1\u20138 and rows 1\u201310"},
      {R"({"paper": "A4"})", "paper must be a4 or letter"},
      {R"({"colums": 2})", "~colums"},
      {R"({"columns": "2"})", "~invalid type"},
      {R"({"columns": 2.5})", "~invalid type"},
      {R"({"captions": 1})", "~expected a boolean"},
  };
  for (const Case& c : cases) {
    const auto options = Options::parse(cs_json(c.params));
    ASSERT_FALSE(options) << c.params;
    if (c.error[0] == '~') {
      EXPECT_NE(options.error().find(c.error + 1), std::string::npos) << c.params << ": " << options.error();
    } else {
      EXPECT_EQ(options.error(), c.error) << c.params;
    }
  }
  EXPECT_TRUE(Options::parse(cs_json(R"({"columns": 2, "path": "/tmp/x.pdf", "ids": [1, 2], "id": 3})")));
}

TEST(ContactSheetCaption, BlanksControlsAndShortensByClusters) {
  struct Case {
    std::string name;
    std::size_t clusters;
    std::string caption;
  };
  const std::string e_acute = "e\u0301";  // two code points, one cluster
  std::string long26;
  for (int i = 0; i < 26; ++i) long26 += e_acute;
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += e_acute;
  const Case cases[] = {
      {"a\tb.jpg", 25, "a b.jpg"},
      {"a\x7f" "b\xc2\x85" "c", 25, "a b c"},
      {"IMG_0001.jpg", 25, "IMG_0001.jpg"},
      {long26, 25, twelve + "\u2026" + twelve},
      {"abcdefghijklmnopqrstuvwxyz0123", 25, "abcdefghijkl\u2026stuvwxyz0123"},
      {"abcdef", 3, "a\u2026f"},
  };
  for (const Case& c : cases) EXPECT_EQ(caption_text(c.name, c.clusters), c.caption) << c.name;
}

TEST(ContactSheetBlit, BlendsByAlphaAndStaysInside) {
  raster::Image<raster::Rgba8> canvas;
  canvas.width = 4;
  canvas.height = 3;
  canvas.pixels = raster::PixelList<raster::Rgba8>(12, raster::Rgba8{255, 255, 255, 100});
  raster::Image<raster::Rgba8> source;
  source.width = 2;
  source.height = 1;
  source.pixels = {raster::Rgba8{0, 0, 0, 255}, raster::Rgba8{0, 100, 200, 128}};
  ASSERT_TRUE(blit(canvas, source, 2, 2));
  EXPECT_EQ(canvas.at(2, 2), (raster::Rgba8{0, 0, 0, 255}));
  // (s·a + c·(255 − a) + 127) / 255 per channel.
  EXPECT_EQ(canvas.at(3, 2), (raster::Rgba8{127, 177, 227, 255}));
  EXPECT_EQ(canvas.at(1, 2), (raster::Rgba8{255, 255, 255, 100}));

  struct Case {
    std::uint64_t x, y;
  };
  for (const Case c : {Case{3, 0}, Case{0, 3}, Case{UINT64_MAX, 0}, Case{0, UINT64_MAX - 1}}) {
    const auto done = blit(canvas, source, c.x, c.y);
    ASSERT_FALSE(done) << c.x << "," << c.y;
    EXPECT_EQ(done.error(), "contact sheet image outside page");
  }
  raster::Image<raster::Rgba8> short_source = source;
  short_source.height = 2;
  EXPECT_EQ(blit(canvas, short_source, 0, 0).error(), "invalid render buffer");
  raster::Image<raster::Rgba8> short_canvas = canvas;
  short_canvas.width = 5;
  EXPECT_EQ(blit(short_canvas, source, 0, 0).error(), "invalid page buffer");
}

std::vector<catalog::model::PhotoId> cs_demo_ids(const Session& session, std::size_t n) {
  std::vector<catalog::model::PhotoId> ids;
  for (const auto& [id, photo] : session.catalog.photos()) {
    if (ids.size() < n) ids.push_back(id);
  }
  return ids;
}

json::Value cs_params(const std::vector<catalog::model::PhotoId>& ids, std::string_view options) {
  json::Value params = cs_json(options);
  json::Value list = json::Value::array();
  for (auto id : ids) list.push_back(id);
  params.insert("ids", std::move(list));
  return params;
}

TEST(ContactSheetPrepare, RefusesBadPhotoLists) {
  Session session = Session::with_demo();
  session.selection = {};
  const auto ids = cs_demo_ids(session, 2);
  std::vector<catalog::model::PhotoId> many(1001, ids.front());
  std::vector<catalog::model::PhotoId> hundred_one(101, ids.front());
  struct Case {
    json::Value params;
    const char* error;
  };
  const Case cases[] = {
      {cs_json(R"({"ids": 3})"), "ids must be an array of photo ids"},
      {cs_json(R"({"ids": [1, "2"]})"), "ids must contain only photo ids"},
      {cs_json(R"({"id": null})"), "id must be a photo id"},
      {cs_json("{}"), "select between 1 and 1000 photos"},
      {cs_params(many, "{}"), "select between 1 and 1000 photos"},
      {cs_params(hundred_one, R"({"columns": 1, "rows": 1})"),
       "contact sheets are limited to 100 pages; increase the grid size or select fewer photos"},
      {cs_params({ids.front(), 999'999}, "{}"), "no such photo"},
  };
  for (const Case& c : cases) {
    const auto prepared = prepare(session, c.params);
    ASSERT_FALSE(prepared) << c.error;
    EXPECT_EQ(prepared.error(), c.error);
  }
}

TEST(ContactSheetRun, PagesFollowTheGridAndCancellingLeavesNothing) {
  Session session = Session::with_demo();
  const auto ids = cs_demo_ids(session, 5);
  ASSERT_EQ(ids.size(), 5u);
  // Eight columns of one row keep the renders small.
  const json::Value params = cs_params(ids, R"({"columns": 8, "rows": 1, "paper": "letter", "landscape": true})");

  auto small = prepare(session, params);
  ASSERT_TRUE(small) << small.error();
  std::vector<std::string> labels;
  auto sheet = std::move(*small).run([&](std::size_t i, std::string_view label) {
    labels.push_back(std::to_string(i) + ":" + std::string(label));
    return true;
  });
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->pages, 1u);
  EXPECT_EQ(sheet->photos, 5u);
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels.back(), "5:PDF");
  const std::string text(sheet->pdf.begin(), sheet->pdf.end());
  EXPECT_TRUE(text.starts_with("%PDF-1.4\n"));
  EXPECT_NE(text.find("/MediaBox [0 0 792.00 612.00]"), std::string::npos);
  EXPECT_NE(text.find("/Width 1650 /Height 1275"), std::string::npos);

  // Refusing the closing call cancels even with every page drawn.
  auto again = prepare(session, params);
  ASSERT_TRUE(again);
  auto cancelled = std::move(*again).run([](std::size_t, std::string_view label) { return label != "PDF"; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Contact sheet cancelled");

  auto paged = prepare(session, cs_params({ids[0], ids[1], ids[2]},
                                          R"({"columns": 8, "rows": 1, "paper": "letter", "landscape": true})"));
  ASSERT_TRUE(paged);
  paged->options.columns = 2;  // three photos on two-slot pages
  // The jobs were built for the wider grid's cells, which are smaller.
  auto two = std::move(*paged).run(nullptr);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->pages, 2u);
  const std::string two_text(two->pdf.begin(), two->pdf.end());
  EXPECT_NE(two_text.find("/Count 2 /Kids [3 0 R 6 0 R]"), std::string::npos);
}

}  // namespace
}  // namespace osprane::engine::contact_sheet
