// Photos moving with their sidecars, roll-back, unfinished sidecar moves
// and their repair, on the fake file system.
#include "engine/rename/moves.h"

#include <gtest/gtest.h>

#include "engine/rename/repair.h"
#include "engine/testing/fake_move_fs.h"

namespace osprane::engine::rename {
namespace {

using fixtures::FakeMoveFs;
using Files = std::map<std::string, std::string>;

TEST(SidecarMoves, SidecarsFollowTheirPhoto) {
  struct Case {
    const char* name;
    FakeMoveFs::Options options;
    Files before;
    const char* from;
    const char* to;
    Files after;
  };
  const Case cases[] = {
      {"both namings", {},
       {{"/p/IMG_1.CR3", "raw"}, {"/p/IMG_1.xmp", "s"}, {"/p/IMG_1.CR3.xmp", "f"}},
       "/p/IMG_1.CR3", "/p/A.CR3",
       {{"/p/A.CR3", "raw"}, {"/p/A.xmp", "s"}, {"/p/A.CR3.xmp", "f"}}},
      {"upper case kept", {},
       {{"/p/IMG_1.CR3", "raw"}, {"/p/IMG_1.XMP", "S"}},
       "/p/IMG_1.CR3", "/p/A.CR3",
       {{"/p/A.CR3", "raw"}, {"/p/A.XMP", "S"}}},
      {"case-blind volume moves one file once", {.case_insensitive = true},
       {{"/p/IMG_1.CR3", "raw"}, {"/p/IMG_1.xmp", "s"}},
       "/p/IMG_1.CR3", "/p/A.CR3",
       {{"/p/A.CR3", "raw"}, {"/p/A.xmp", "s"}}},
      {"shared stem is copied", {},
       {{"/p/IMG_1.CR3", "raw"}, {"/p/IMG_1.JPG", "jpg"}, {"/p/IMG_1.xmp", "s"}},
       "/p/IMG_1.CR3", "/p/A.CR3",
       {{"/p/A.CR3", "raw"}, {"/p/IMG_1.JPG", "jpg"}, {"/p/IMG_1.xmp", "s"}, {"/p/A.xmp", "s"}}},
      {"taken destination left alone", {},
       {{"/p/IMG_1.CR3", "raw"}, {"/p/IMG_1.xmp", "s"}, {"/p/A.xmp", "other"}},
       "/p/IMG_1.CR3", "/p/A.CR3",
       {{"/p/A.CR3", "raw"}, {"/p/IMG_1.xmp", "s"}, {"/p/A.xmp", "other"}}},
      {"same path", {},
       {{"/p/IMG_1.CR3", "raw"}},
       "/p/IMG_1.CR3", "/p/IMG_1.CR3",
       {{"/p/IMG_1.CR3", "raw"}}},
      {"letter case only", {.case_insensitive = true},
       {{"/p/img_1.cr3", "raw"}, {"/p/img_1.xmp", "s"}},
       "/p/img_1.cr3", "/p/IMG_1.cr3",
       {{"/p/IMG_1.cr3", "raw"}, {"/p/IMG_1.xmp", "s"}}},
  };
  for (const Case& c : cases) {
    FakeMoveFs fs(c.options);
    for (const auto& [path, bytes] : c.before) fs.put(path, bytes);
    auto moved = move_file_with(fs, c.from, c.to);
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().message;
    EXPECT_EQ(fs.files(), c.after) << c.name;
  }
}

TEST(SidecarMoves, TakenTargetRefused) {
  FakeMoveFs fs;
  fs.put("/p/a.jpg", "a");
  fs.put("/p/b.jpg", "b");
  auto moved = move_file_with(fs, "/p/a.jpg", "/p/b.jpg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "/p/b.jpg already exists");
  EXPECT_FALSE(moved.error().moved);
}

// Two fingerprints (calls 0, 1), the photo moves (link 2, unlink 3), the
// first sidecar moves (4, 5), the second fails (link 6, rename 7): both go
// back.
TEST(SidecarMoves, FailureAfterThePhotoMovedRollsBack) {
  FakeMoveFs fs;
  fs.put("/p/IMG_1.CR3", "raw");
  fs.put("/p/IMG_1.xmp", "s");
  fs.put("/p/IMG_1.CR3.xmp", "f");
  fs.fail_when = [](std::uint64_t n, const char* call) { return (n == 6 || n == 7) && std::string_view(call) != "packet_version"; };
  auto moved = move_file_with(fs, "/p/IMG_1.CR3", "/p/A.CR3");
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().moved);
  EXPECT_TRUE(moved.error().message.starts_with("rename /p/IMG_1.CR3.xmp: ")) << moved.error().message;
  EXPECT_TRUE(moved.error().sidecar_moves.empty());
  EXPECT_EQ(fs.files(), (Files{{"/p/IMG_1.CR3", "raw"}, {"/p/IMG_1.xmp", "s"}, {"/p/IMG_1.CR3.xmp", "f"}}));
}

// When the photo cannot return either, the failed sidecar and every later
// one are recorded, each carrying the fingerprints of all the photo's
// sidecars; the repair then completes them.
TEST(SidecarMoves, PhotoThatCannotReturnLeavesUnfinishedMoves) {
  FakeMoveFs fs({.no_links = true});
  fs.put("/p/IMG_1.CR3", "raw");
  fs.put("/p/IMG_1.XMP", "S");
  fs.put("/p/IMG_1.CR3.xmp", "f");
  bool broken = false;
  fs.fail_when = [&](std::uint64_t, const char* call) { return broken && std::string_view(call) != "packet_version"; };
  fs.on_before_move = [&](const fs::path& to) {
    if (to == "/p/A.XMP") broken = true;
  };
  auto moved = move_file_with(fs, "/p/IMG_1.CR3", "/p/A.CR3");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().moved);
  EXPECT_TRUE(moved.error().message.ends_with("): it is now /p/A.CR3")) << moved.error().message;
  auto moves = moved.error().sidecar_moves;
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].from, "/p/IMG_1.XMP");
  EXPECT_EQ(moves[0].to, "/p/A.XMP");
  EXPECT_EQ(moves[1].from, "/p/IMG_1.CR3.xmp");
  EXPECT_EQ(moves[1].to, "/p/A.CR3.xmp");
  for (const SidecarMove& m : moves) EXPECT_EQ(m.retained.size(), 2u);

  broken = false;
  fs.on_before_move = nullptr;
  // Another program edits a sidecar meanwhile: every repair is refused.
  fs.put("/p/IMG_1.CR3.xmp", "edited");
  auto refused = retry_sidecars_for_paths(fs, moves, {"/p/A.XMP"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            "retained XMP /p/IMG_1.CR3.xmp changed since the partial move; packet ownership must be resolved before "
            "retrying");
  fs.put("/p/IMG_1.CR3.xmp", "f");
  EXPECT_FALSE(retry_sidecars_for_paths(fs, moves, {"/p/unrelated.xmp"}));
  EXPECT_EQ(moves.size(), 2u);
  EXPECT_FALSE(apply_repair(fs, moves, 0));
  ASSERT_EQ(moves.size(), 1u);
  // The remaining move now knows the moved sidecar at its new place.
  EXPECT_TRUE(std::any_of(moves[0].retained.begin(), moves[0].retained.end(),
                          [](const RetainedPacket& p) { return p.path == "/p/A.XMP"; }));
  EXPECT_FALSE(apply_repair(fs, moves, 0));
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(fs.files(), (Files{{"/p/A.CR3", "raw"}, {"/p/A.XMP", "S"}, {"/p/A.CR3.xmp", "f"}}));
}

TEST(SidecarRepair, RefusalsAndCopies) {
  FakeMoveFs fs;
  fs.put("/p/a.xmp", "x");
  fs.put("/p/b.xmp", "y");
  std::vector<SidecarMove> moves{{"/p/a.xmp", "/p/b.xmp", {}, false}};
  EXPECT_EQ(apply_repair(fs, moves, 0), std::optional<std::string>("/p/b.xmp already exists while repairing /p/a.xmp → /p/b.xmp"));
  moves = {{"/p/a.xmp", "/p/c.xmp", {RetainedPacket{std::nullopt, "/p/a.xmp"}}, false}};
  EXPECT_EQ(apply_repair(fs, moves, 0),
            std::optional<std::string>(
                "can't verify retained XMP /p/a.xmp: its content was unreadable when the partial move was recorded"));
  EXPECT_FALSE(apply_repair(fs, moves, 5));
  // A stem another photo now uses is copied, not taken away.
  fs.put("/p/a.jpg", "photo");
  moves = {{"/p/a.xmp", "/p/c.xmp", {}, false}};
  EXPECT_FALSE(apply_repair(fs, moves, 0));
  EXPECT_EQ(fs.bytes("/p/a.xmp"), std::optional<std::string>("x"));
  EXPECT_EQ(fs.bytes("/p/c.xmp"), std::optional<std::string>("x"));
}

TEST(SidecarRepair, LetterCaseRepairAndFolderSpellings) {
  FakeMoveFs fs({.case_insensitive = true});
  fs.put("/P/a.xmp", "x");
  std::vector<SidecarMove> moves{{"/P/a.xmp", "/P/A.xmp", {}, false}};
  // The destination does not exist yet; its folder is spelled otherwise.
  EXPECT_TRUE(moves[0].touches("/p/A.xmp", fs));
  EXPECT_FALSE(moves[0].touches("/q/A.xmp", fs));
  EXPECT_FALSE(apply_repair(fs, moves, 0));
  EXPECT_EQ(fs.files(), (Files{{"/P/A.xmp", "x"}}));
}

TEST(SidecarRepair, SetFileRecordsOfTheStuckFiles) {
  namespace ops = catalog::ops;
  using catalog::Op;
  using catalog::model::Source;
  ops::Batch inner;
  inner.ops.push_back(Op(ops::SetFile{1, "b.jpg", Source::file("/p/b.jpg")}));
  inner.ops.push_back(Op(ops::SetFile{2, "d.jpg", Source::demo(3)}));
  ops::Batch outer;
  outer.ops.push_back(Op(ops::SetFile{1, "a2.jpg", Source::file("/p/a2.jpg")}));
  outer.ops.push_back(Op(std::move(inner)));
  outer.ops.push_back(Op(ops::SetFile{3, "c.jpg", Source::file("/p/c.jpg")}));
  std::vector<Op> out;
  set_file_ops_to(Op(std::move(outer)), {"/p/b.jpg", "/p/a2.jpg", "d.jpg"}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to_json(), R"({"op":"setFile","id":1,"file_name":"b.jpg","source":{"type":"file","path":"/p/b.jpg"}})");
  out.clear();
  set_file_ops_to(Op(ops::SetFile{1, "b.jpg", Source::file("/p/b.jpg")}), {}, out);
  EXPECT_TRUE(out.empty());
}

TEST(BatchMoves, EarlierPairsGoBackLastFirst) {
  FakeMoveFs fs;
  fs.put("/p/1.jpg", "1");
  fs.put("/p/2.jpg", "2");
  fs.put("/p/3.jpg", "3");
  fs.put("/p/c.jpg", "blocker");
  auto moved = move_all(fs, {{"/p/1.jpg", "/p/a.jpg"}, {"/p/2.jpg", "/p/b.jpg"}, {"/p/3.jpg", "/p/c.jpg"}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "/p/c.jpg already exists");
  EXPECT_TRUE(moved.error().stuck.empty());
  EXPECT_EQ(fs.files(), (Files{{"/p/1.jpg", "1"}, {"/p/2.jpg", "2"}, {"/p/3.jpg", "3"}, {"/p/c.jpg", "blocker"}}));
}

TEST(BatchMoves, PairThatCannotReturnIsStuck) {
  FakeMoveFs fs;
  fs.put("/p/1.jpg", "1");
  fs.put("/p/2.jpg", "2");
  fs.put("/p/3.jpg", "3");
  fs.put("/p/c.jpg", "blocker");
  // While the batch runs, another program takes the first file's old name.
  fs.on_before_move = [&](const fs::path& to) {
    if (to == "/p/b.jpg") fs.put("/p/1.jpg", "squatter");
  };
  auto moved = move_all(fs, {{"/p/1.jpg", "/p/a.jpg"}, {"/p/2.jpg", "/p/b.jpg"}, {"/p/3.jpg", "/p/c.jpg"}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message,
            "/p/c.jpg already exists; /p/a.jpg could not be moved back to /p/1.jpg: /p/1.jpg already exists");
  EXPECT_EQ(moved.error().stuck, (std::vector<FilePair>{{"/p/1.jpg", "/p/a.jpg"}}));
  EXPECT_EQ(fs.files(), (Files{{"/p/1.jpg", "squatter"}, {"/p/a.jpg", "1"}, {"/p/2.jpg", "2"}, {"/p/3.jpg", "3"},
                               {"/p/c.jpg", "blocker"}}));
}

}  // namespace
}  // namespace osprane::engine::rename
