#include "catalog/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "base/testing/shared_data.h"
#include "catalog/testing/files.h"
#include "catalog/mem_store.h"

namespace osprane::catalog {
namespace {

namespace fs = std::filesystem;
using osprane::testing::TempDir;

TEST(FsStore, AppendKeepsOneHandlePerName) {
  TempDir dir;
  FsStore store(dir.path());
  ASSERT_TRUE(store.append("catalog.log", "one\n"));
  EXPECT_EQ(store.append_handle_name(), "catalog.log");
  ASSERT_TRUE(store.append("catalog.log", "two\n"));
  EXPECT_EQ(files::read_text(dir.path() / "catalog.log"), "one\ntwo\n");

  // Replacing the file closes the handle; the next append goes to the new file.
  ASSERT_TRUE(store.write_atomic("catalog.log", "fresh\n"));
  EXPECT_FALSE(store.append_handle_name());
  ASSERT_TRUE(store.append("catalog.log", "three\n"));
  EXPECT_EQ(files::read_text(dir.path() / "catalog.log"), "fresh\nthree\n");

  ASSERT_TRUE(store.truncate("catalog.log", 6));
  EXPECT_FALSE(store.append_handle_name());
  EXPECT_EQ(files::read_text(dir.path() / "catalog.log"), "fresh\n");

  // Another name takes the handle over.
  ASSERT_TRUE(store.append("other.log", "x"));
  EXPECT_EQ(store.append_handle_name(), "other.log");
}

TEST(FsStore, MissingFiles) {
  TempDir dir;
  FsStore store(dir.path());
  auto r = store.read("catalog.snap");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  ASSERT_TRUE(store.truncate("catalog.log", 0));
  EXPECT_FALSE(fs::exists(dir.path() / "catalog.log"));
  EXPECT_EQ(store.describe(), dir.path().string());
}

TEST(FsStore, StagingFiles) {
  TempDir dir;
  FsStore store(dir.path());
  // A leftover staging file is replaced by a new one of our own.
  std::ofstream(dir.path() / "catalog.snap.tmp") << "leftover";
  ASSERT_TRUE(store.write_atomic("catalog.snap", "snap\n"));
  EXPECT_EQ(files::read_text(dir.path() / "catalog.snap"), "snap\n");
  EXPECT_FALSE(fs::exists(dir.path() / "catalog.snap.tmp"));

  // A folder at the staging path that cannot be removed fails the write.
  fs::create_directory(dir.path() / "catalog.log.tmp");
  std::ofstream(dir.path() / "catalog.log.tmp" / "inside") << "x";
  auto s = store.write_atomic("catalog.log", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ENOTEMPTY);

  // A failing callback leaves the file and no staging file.
  auto w = store.write_atomic_with("catalog.snap", [](Counter& c) -> IoStatus {
    (void)c.write_all("half");
    return io_failure(IoError::from_errno(ENOSPC));
  });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "No space left on device");
  EXPECT_EQ(files::read_text(dir.path() / "catalog.snap"), "snap\n");
  EXPECT_FALSE(fs::exists(dir.path() / "catalog.snap.tmp"));

  // The size comes from the counter, however the callback wrote.
  auto n = store.write_atomic_with("catalog.snap", [](Counter& c) -> IoStatus {
    for (int i = 0; i < 5000; ++i) c.put('a');
    c.write(std::string(3 * Counter::kBufferSize, 'b'));
    return c.sink_status();
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5000u + 3 * Counter::kBufferSize);
  EXPECT_EQ(fs::file_size(dir.path() / "catalog.snap"), *n);
}

TEST(FsStore, BackgroundWriterIsIndependent) {
  TempDir dir;
  FsStore store(dir.path());
  ASSERT_TRUE(store.append("catalog.log", "a"));
  auto other = store.background_writer();
  ASSERT_TRUE(other->append("catalog.log", "b"));
  ASSERT_TRUE(store.append("catalog.log", "c"));
  EXPECT_EQ(files::read_text(dir.path() / "catalog.log"), "abc");
  EXPECT_EQ(other->describe(), store.describe());
}

TEST(FsStore, ReadOnlyFolderRefusesWrites) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  FsStore store(dir.path());
  ASSERT_TRUE(store.write_atomic("catalog.snap", "x"));
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto s = store.write_atomic("catalog.snap", "y");
  auto a = store.append("catalog.log", "z");
  fs::permissions(dir.path(), fs::perms::owner_all);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, EACCES);
  ASSERT_FALSE(a);
  EXPECT_EQ(files::read_text(dir.path() / "catalog.snap"), "x");
}

// ---- The in-memory folder's model of a power cut ---------------------------

TEST(MemStore, PowerCutKeepsOnlyFlushedDataAndEntries) {
  auto folder = std::make_shared<MemFolder>();
  MemStore store(folder);
  ASSERT_TRUE(store.append("catalog.log", "first\n"));
  ASSERT_TRUE(store.write_atomic("catalog.snap", "snap\n"));
  EXPECT_EQ(folder->after_power_cut(),
            (std::map<std::string, std::string>{{"catalog.log", "first\n"}, {"catalog.snap", "snap\n"}}));

  // Cut the power at the folder flush of a replacement: the rename is lost.
  const std::uint64_t base = folder->steps();
  // create, write, sync, rename, folder flush
  folder->set_fault({MemFault::Kind::PowerCut, base + 5});
  ASSERT_FALSE(store.write_atomic("catalog.snap", "newer\n"));
  EXPECT_EQ(folder->file("catalog.snap"), "newer\n");  // what the program saw
  EXPECT_EQ(folder->after_power_cut().at("catalog.snap"), "snap\n");
  EXPECT_TRUE(folder->power_cut());
  // Nothing happens after the cut.
  ASSERT_FALSE(store.append("catalog.log", "late\n"));
  EXPECT_EQ(folder->file("catalog.log"), "first\n");
}

TEST(MemStore, FaultKinds) {
  auto folder = std::make_shared<MemFolder>();
  MemStore store(folder);
  ASSERT_TRUE(store.append("catalog.log", "aaaa\n"));
  // open is done; write then sync
  folder->set_fault({MemFault::Kind::NoSpace, folder->steps() + 1});
  auto s = store.append("catalog.log", "bbbbbbbb\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ENOSPC);
  EXPECT_EQ(folder->file("catalog.log"), "aaaa\nbbbb");
  folder->set_fault({MemFault::Kind::Eio, folder->steps() + 3});  // reopen, write, sync
  s = store.append("catalog.log", "c");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Input/output error");
  EXPECT_EQ(folder->file("catalog.log"), "aaaa\nbbbbc");
  EXPECT_EQ(folder->after_power_cut().at("catalog.log"), "aaaa\n");
}

}  // namespace
}  // namespace osprane::catalog
