#include "engine/export/export_metadata.h"

#include <gtest/gtest.h>

namespace osprane::engine::exporting {
namespace {

namespace model = catalog::model;

model::Photo meta_photo() {
  auto p = model::Photo::make(1, model::Source::file("/p/a.jpg"), "a.jpg", "JPEG", 10, 10, "");
  p.meta.creator = "Ann";
  p.meta.copyright = "(c) Ann";
  p.meta.copyright_status = model::CopyrightStatus::Copyrighted;
  p.meta.title = " Sea ";
  p.meta.caption = "   ";
  p.meta.city = "Oslo";
  p.meta.gps = std::pair{59.9, 10.7};
  p.meta.camera = "X100";
  p.meta.shutter = "1/250";
  p.meta.iso = 200;
  p.meta.aperture = 2.8f;
  p.captured = "2024-05-01T10:20:30";
  p.rating = 3;
  return p;
}

ExportOptions meta_options(MetadataPolicy policy, bool remove_location) {
  ExportOptions o;
  o.metadata = policy;
  o.remove_location = remove_location;
  return o;
}

TEST(ExportMetadata, PolicyDecidesWhatGoesOut) {
  const catalog::Catalog cat;
  const auto photo = meta_photo();
  EXPECT_FALSE(export_metadata(photo, cat, meta_options(MetadataPolicy::None, false)).has_value());

  auto copyright = export_metadata(photo, cat, meta_options(MetadataPolicy::Copyright, false));
  ASSERT_TRUE(copyright.has_value());
  EXPECT_EQ(copyright->creator, "Ann");
  EXPECT_EQ(copyright->marked, true);
  EXPECT_EQ(copyright->software, "Pellora");
  EXPECT_FALSE(copyright->title || copyright->captured || copyright->gps || copyright->model);

  auto all = export_metadata(photo, cat, meta_options(MetadataPolicy::All, false));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->title, " Sea ");  // kept with its spaces
  EXPECT_FALSE(all->description.has_value());  // blank caption left out
  EXPECT_EQ(all->city, "Oslo");
  ASSERT_TRUE(all->gps.has_value());
  EXPECT_FALSE(all->gps->altitude.has_value());
  EXPECT_EQ(all->model, "X100");
  EXPECT_DOUBLE_EQ(*all->exposure_time, 1.0 / 250.0);
  EXPECT_EQ(all->rating, 3);
  EXPECT_EQ(all->orientation, geom::Orientation::Normal);
  EXPECT_TRUE(all->captured.has_value());

  auto no_camera = export_metadata(photo, cat, meta_options(MetadataPolicy::AllExceptCamera, false));
  EXPECT_FALSE(no_camera->model || no_camera->iso || no_camera->exposure_time || no_camera->f_number);
  EXPECT_EQ(no_camera->title, " Sea ");

  auto no_place = export_metadata(photo, cat, meta_options(MetadataPolicy::All, true));
  EXPECT_FALSE(no_place->gps || no_place->city);
  EXPECT_EQ(no_place->model, "X100");
  EXPECT_TRUE(no_place->captured.has_value());
}

TEST(ExportMetadata, UnsetFieldsStayEmpty) {
  const catalog::Catalog cat;
  auto photo = model::Photo::make(1, model::Source::file("/p/a.jpg"), "a.jpg", "JPEG", 10, 10, "");
  photo.meta.copyright_status = model::CopyrightStatus::PublicDomain;
  auto record = export_metadata(photo, cat, meta_options(MetadataPolicy::All, false));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->marked, false);
  EXPECT_FALSE(record->rating || record->captured || record->creator || record->exposure_time);
  photo.meta.copyright_status = model::CopyrightStatus::Unknown;
  photo.captured = "not a date";
  record = export_metadata(photo, cat, meta_options(MetadataPolicy::All, false));
  EXPECT_FALSE(record->marked || record->captured);
}

}  // namespace
}  // namespace osprane::engine::exporting
