#include "catalog/folders.h"

#include <gtest/gtest.h>

#include "catalog/folder_tree.h"
#include "json/codec.h"
#include "json/writer.h"

namespace osprane::catalog::folders {
namespace {

using model::ColorLabel;
using model::Photo;
using model::PhotoPtr;

TEST(FolderPlaceTest, DisksAndRests) {
  using V = std::vector<std::string>;
  const std::string gvfs = "smb-share:server=nas,share=photos";
  struct Case {
    std::string folder;
    std::optional<Placed> placed;
  };
  const Case cases[] = {
      {"/Volumes/Card/DCIM/100", Placed{"/Volumes/Card", "Card", V{"DCIM", "100"}}},
      {"/Volumes/Card", Placed{"/Volumes/Card", "Card", V{}}},
      {"/Volumes", Placed{"/", "/", V{"Volumes"}}},
      {"/Network/Servers", Placed{"/", "/", V{"Network", "Servers"}}},
      {"/Network/Servers/fs/a", Placed{"/Network/Servers/fs", "fs", V{"a"}}},
      {"/run/media/ann", Placed{"/", "/", V{"run", "media", "ann"}}},
      {"/run/media/ann/USB/x", Placed{"/run/media/ann/USB", "USB", V{"x"}}},
      {"/media/ann/USB", Placed{"/media/ann/USB", "USB", V{}}},
      {"/mnt/disk/p", Placed{"/mnt/disk", "disk", V{"p"}}},
      {"/net/host/p", Placed{"/net/host", "host", V{"p"}}},
      {"/volumes/Card", Placed{"/", "/", V{"volumes", "Card"}}},
      {"/run/user/1000/gvfs/" + gvfs + "/2024", Placed{"/run/user/1000/gvfs/" + gvfs, "photos on nas", V{"2024"}}},
      {"/run/user/1000/gvfs/smb-share:server=nas,share=", Placed{"/run/user/1000/gvfs/smb-share:server=nas,share=",
                                                                 "smb-share:server=nas,share=", V{}}},
      {"photos/2024", std::nullopt},
      {"", std::nullopt},
      {"C:\\Photos", Placed{"C:", "C:", V{"Photos"}}},
      {"//srv/pub/a", Placed{"//srv/pub", "//srv/pub", V{"a"}}},
      {"//srv", std::nullopt},
      {"/", Placed{"/", "/", V{}}},
  };
  for (const Case& c : cases) EXPECT_EQ(place(c.folder), c.placed) << c.folder;

  std::string deep = "/Volumes/Card";
  for (int i = 0; i < 70; ++i) deep += "/d" + std::to_string(i);
  const auto placed = place(deep);
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->rest.size(), kPlacedLevels);
  EXPECT_EQ(placed->rest.back(), "d63");
}

TEST(FolderPlaceTest, NamesAndDiskQuestions) {
  EXPECT_EQ(mount_name("smb-share:server=nas,share=photos"), "photos on nas");
  EXPECT_EQ(mount_name("smb-share:share=photos,user=x,server=nas"), "photos on nas");
  EXPECT_EQ(mount_name("smb-share:server=nas"), "smb-share:server=nas");
  EXPECT_EQ(mount_name("smb-sh"), "smb-sh");
  EXPECT_EQ(mount_name("ftp:host=x"), "ftp:host=x");
  EXPECT_EQ(mount_name(""), "");

  const std::pair<std::string_view, std::string_view> labels[] = {
      {"/Users/ann/Pictures/Trip", "Pictures/Trip"}, {"/Volumes", "Volumes"}, {"/", "/"},
      {"", ""}, {"//\\/", "//\\/"}, {"C:\\Photos\\2024\\", "Photos/2024"}};
  for (const auto& [path, label] : labels) EXPECT_EQ(folder_label(path), label) << path;

  for (const std::string_view root : {"/", "/Volumes/Card", "C:", "//server/share"}) {
    EXPECT_TRUE(is_disk_root(root)) << root;
  }
  EXPECT_FALSE(is_disk_root("/Users"));
  EXPECT_FALSE(is_disk_root("photos/2024"));
  EXPECT_TRUE(is_startup_disk("/"));
  EXPECT_FALSE(is_startup_disk("/Volumes/Card"));
  EXPECT_FALSE(is_startup_disk("photos/2024"));

  EXPECT_EQ(record_key("C:\\Photos\\"), "c:/Photos");
  EXPECT_EQ(record_key("photos/2024"), std::nullopt);
  EXPECT_EQ(record_key(""), std::nullopt);

  const auto on = [](std::string path) {
    return volume_of(Photo::make(1, model::Source::file(std::move(path)), "a", "JPEG", 1, 1, "2026-01-01"));
  };
  EXPECT_EQ(on("/Volumes/Card/DCIM/a.jpg"), "/Volumes/Card");
  EXPECT_EQ(on("/a.jpg"), "/");
  EXPECT_EQ(on("C:\\Pics\\a.jpg"), "c:/");
  EXPECT_EQ(on("a.jpg"), std::nullopt);
  EXPECT_EQ(on("rel/a.jpg"), std::nullopt);
  EXPECT_EQ(volume_of(Photo::make(1, model::Source::demo(3), "a", "JPEG", 1, 1, "2026-01-01")), std::nullopt);
}

// A catalog holding one photo per path; "local:" and "deleted:" prefixes
// mark the photo, "demo" makes a demo scene.
Catalog library(const std::vector<std::string>& paths, FolderRecords records = {}) {
  CatalogData data;
  model::PhotoId id = 0;
  for (const std::string& full : paths) {
    std::string_view path = full;
    ++id;
    const bool local = path.starts_with("local:");
    const bool deleted = path.starts_with("deleted:");
    if (local) path.remove_prefix(6);
    if (deleted) path.remove_prefix(8);
    const auto source = path == "demo" ? model::Source::demo(1) : model::Source::file(std::string(path));
    Photo p = Photo::make(id, source, "a.jpg", "JPEG", 1, 1, "2026-01-01");
    p.local = local;
    p.deleted = deleted;
    data.photos.insert_or_assign(id, PhotoPtr::make(std::move(p)));
  }
  data.folder_records = std::move(records);
  return Catalog(std::move(data));
}

// "name count/own [s][v] (children)" for a compact comparison.
std::string outline(const std::vector<FolderNode>& nodes) {
  std::string out;
  for (const FolderNode& n : nodes) {
    if (!out.empty()) out += ' ';
    out += n.name + " " + std::to_string(n.count) + "/" + std::to_string(n.own);
    if (n.selectable) out += " s";
    if (n.volume) out += " v";
    if (n.label) out += " L";
    if (!n.children.empty()) out += " (" + outline(n.children) + ")";
  }
  return out;
}

TEST(FolderTreeTest, Shapes) {
  std::string deep = "/Volumes/Card";
  std::string deep64 = deep;
  for (int i = 0; i < 70; ++i) {
    deep += "/d" + std::to_string(i);
    if (i < 64) deep64 += "/d" + std::to_string(i);
  }
  struct Case {
    std::vector<std::string> paths;
    std::string outline;
  };
  const Case cases[] = {
      {{}, ""},
      {{"local:/a/b.jpg", "deleted:/a/c.jpg", "demo"}, ""},
      {{"/IMG_1.jpg"}, "/ 1/1 v"},
      {{"/Volumes/Card/DCIM/100/a.jpg", "/Users/me/Pictures/b.jpg"},
       "/ 1/0 v (Users 1/0 s (me 1/0 s (Pictures 1/1 s))) Card 1/0 s v (DCIM 1/0 s (100 1/1 s))"},
      {{"/Volumes/Card/a.jpg", "/Volumes/x.jpg"}, "/ 1/0 v (Volumes 1/1) Card 1/1 s v"},
      {{"/Volumes/x.jpg"}, "/ 1/0 v (Volumes 1/1 s)"},
      {{"C:\\Pics\\a.jpg", "c:\\Pics\\b.jpg", "c:\\pics\\c.jpg"}, "C: 3/0 s v (Pics 2/2 s pics 1/1 s)"},
      {{"/p/b/1.jpg", "/p/A/1.jpg", "/p/a/1.jpg", "/p/beta/1.jpg", "/p/Alpha/1.jpg", "/p/alpha/1.jpg"},
       "/ 6/0 v (p 6/0 s (A 1/1 s a 1/1 s Alpha 1/1 s alpha 1/1 s b 1/1 s beta 1/1 s))"},
      {{"nosep.jpg", "relative/a.jpg"}, ""},
      {{"//srv/pub/a.jpg", "//srv/b.jpg"}, "//srv/pub 1/1 s v"},
  };
  for (const Case& c : cases) {
    const Catalog cat = library(c.paths);
    EXPECT_EQ(outline(folder_tree(cat)), c.outline) << c.paths.size() << " paths";
  }

  // A folder below 64 levels counts towards the 64th.
  const auto tree = folder_tree(library({deep + "/a.jpg"}));
  ASSERT_EQ(tree.size(), 1u);
  const FolderNode* node = &tree[0];
  while (!node->children.empty()) node = &node->children[0];
  EXPECT_EQ(node->path, deep64);
  EXPECT_EQ(node->own, 1u);
}

TEST(FolderTreeTest, LabelsAndJson) {
  const Catalog cat = library({"/Volumes/Card/DCIM/a.jpg"}, {{"/Volumes/Card/DCIM", {ColorLabel::Red}}});
  const auto tree = folder_tree(cat);
  EXPECT_EQ(json::to_text(json::to_value(tree)),
            R"([{"children":[{"children":[],"count":1,"label":"red","name":"DCIM","own":1,"path":"/Volumes/Card/DCIM",)"
            R"("selectable":true,"volume":false}],"count":1,"name":"Card","own":0,"path":"/Volumes/Card",)"
            R"("selectable":true,"volume":true}])");
}

TEST(FolderRecordTest, JsonForms) {
  EXPECT_EQ(json::to_text(FolderRecord{}), "{}");
  EXPECT_EQ(json::to_text(FolderRecord{ColorLabel::Blue}), R"({"label":"blue"})");
  EXPECT_EQ(json::from_text<FolderRecord>("{}"), FolderRecord{});
  EXPECT_EQ(json::from_text<FolderRecord>(R"({"label":null,"other":1})"), FolderRecord{});
  EXPECT_EQ(json::from_text<FolderRecord>(R"(["green"])"), FolderRecord{ColorLabel::Green});
  EXPECT_EQ(json::from_text<FolderRecord>("[]"), FolderRecord{});
  EXPECT_FALSE(json::from_text<FolderRecord>(R"(["green","red"])"));
  EXPECT_FALSE(json::from_text<FolderRecord>(R"({"label":"red","label":"red"})"));
  EXPECT_FALSE(json::from_text<FolderRecord>(R"({"label":"pink"})"));
  EXPECT_FALSE(json::from_text<FolderRecord>("3"));

  // The snapshot keeps the later of a repeated folder key.
  const auto read = Catalog::read_json(
      R"({"photos":{},"albums":{},"next_photo":0,"next_album":0,"stacks":{},"next_stack":0,"label_names":{},)"
      R"("browsed":{},"keyword_list":{},"folder_records":{"/a":{"label":"red"},"/a":{"label":"blue"}}})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(folder_record(*read, "/a/"), FolderRecord{ColorLabel::Blue});
}

TEST(FolderRecordTest, LabelOpsAndFollowingAMove) {
  Catalog cat = library({}, {{"/Photos/Trip", {ColorLabel::Red}}});
  EXPECT_EQ(folder_record(cat, "/Photos//Trip/"), FolderRecord{ColorLabel::Red});
  EXPECT_EQ(folder_record(cat, "Photos/Trip"), std::nullopt);
  EXPECT_EQ(folder_record(cat, "/Photos"), std::nullopt);

  const Op none = folder_label_op(cat, "/Other/", std::nullopt);
  EXPECT_EQ(none.to_json(), R"({"op":"setFolderRecord","folder":"/Other/","record":{}})");
  ASSERT_TRUE(cat.apply(none));
  EXPECT_EQ(cat.data().folder_records.size(), 1u);
  // Clearing a label removes the entry rather than storing an empty record.
  ASSERT_TRUE(cat.apply(folder_label_op(cat, "/Photos/Trip", std::nullopt)));
  EXPECT_TRUE(cat.data().folder_records.empty());
  cat = library({}, {{"/Photos/Trip", {ColorLabel::Red}}});

  const auto follow = folder_records_follow(cat, "/Photos", "/Archive/Photos");
  ASSERT_EQ(follow.size(), 2u);
  EXPECT_EQ(follow[0].to_json(), R"({"op":"setFolderRecord","folder":"/Photos/Trip","record":null})");
  EXPECT_EQ(follow[1].to_json(), R"({"op":"setFolderRecord","folder":"/Archive/Photos/Trip","record":{"label":"red"}})");
  EXPECT_TRUE(folder_records_follow(cat, "/Photos", "/Photos/").empty());
  EXPECT_TRUE(folder_records_follow(cat, "Photos", "/Archive").empty());
  EXPECT_TRUE(folder_records_follow(cat, "/Photos", "Archive").empty());

  Catalog moved = library({}, {{"/a", {ColorLabel::Red}}, {"/a/x", {ColorLabel::Green}}, {"/b/y", {ColorLabel::Blue}}});
  std::vector<std::string> texts;
  for (const Op& op : folder_records_follow(moved, "/a", "/b")) {
    texts.push_back(op.to_json());
    ASSERT_TRUE(moved.apply(op));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"op":"setFolderRecord","folder":"/a","record":null})",
                       R"({"op":"setFolderRecord","folder":"/a/x","record":null})",
                       R"({"op":"setFolderRecord","folder":"/b/y","record":null})",
                       R"({"op":"setFolderRecord","folder":"/b","record":{"label":"red"}})",
                       R"({"op":"setFolderRecord","folder":"/b/x","record":{"label":"green"}})",
                   }));
  EXPECT_EQ(moved.data().folder_records,
            (FolderRecords{{"/b", {ColorLabel::Red}}, {"/b/x", {ColorLabel::Green}}}));
}

}  // namespace
}  // namespace osprane::catalog::folders
