#include "catalog/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "catalog/testing/files.h"

namespace osprane::catalog {
namespace {

namespace fs = std::filesystem;
using osprane::testing::TempDir;

std::vector<std::string> temp_leftovers(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".osprane-")) out.push_back(name);
  }
  return out;
}

// A raw output that fails after accepting a given number of bytes, or
// accepts nothing at all.
class FailingOutput final : public RawOutput {
 public:
  FailingOutput(std::size_t accept, int code) : accept_(accept), code_(code) {}
  IoResult<std::size_t> write_some(std::string_view bytes) override {
    ++calls;
    if (accept_ == 0) {
      if (code_ == 0) return std::size_t{0};
      return errno_failure(code_);
    }
    const std::size_t n = std::min(accept_, bytes.size());
    accept_ -= n;
    got.append(bytes.substr(0, n));
    return n;
  }
  std::string got;
  int calls = 0;

 private:
  std::size_t accept_;
  int code_;
};

TEST(Counter, CountsAcceptedBytesAndBuffersSmallWrites) {
  FailingOutput out(SIZE_MAX, 0);
  Counter c(out);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.write_all("abc"));
  EXPECT_EQ(c.count(), 3000u);
  EXPECT_EQ(out.calls, 0);  // still in the buffer
  ASSERT_TRUE(c.flush());
  EXPECT_EQ(out.got.size(), 3000u);
  // Data as large as the buffer goes straight out after what is buffered.
  ASSERT_TRUE(c.write_all("x"));
  std::string big(Counter::kBufferSize, 'b');
  ASSERT_TRUE(c.write_all(big));
  EXPECT_EQ(out.got.size(), 3001u + big.size());
  EXPECT_EQ(c.count(), 3001u + big.size());
  EXPECT_FALSE(Counter::is_write_vectored());
  const std::string_view pieces[] = {"", "first", "second"};
  auto n = c.write_vectored(pieces);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
}

TEST(Counter, SinkKeepsTheFirstErrorAndDropsLaterBytes) {
  FailingOutput out(10, EIO);
  Counter c(out);
  std::string big(Counter::kBufferSize + 5, 'z');
  c.write(big);
  c.write(big);  // the buffered rest goes out and fails
  ASSERT_TRUE(c.first_error().has_value());
  EXPECT_EQ(c.first_error()->code, EIO);
  c.put('a');
  c.write("more");
  EXPECT_EQ(c.first_error()->code, EIO);
  EXPECT_FALSE(c.sink_status());
  EXPECT_EQ(c.sink_status().error().display(), "Input/output error");
}

TEST(Counter, WriteAcceptingNothingFails) {
  FailingOutput out(0, 0);
  Counter c(out);
  std::string big(Counter::kBufferSize, 'q');
  auto s = c.write_all(big);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, IoKind::WriteZero);
  EXPECT_EQ(s.error().display(), "failed to write whole buffer");
}

TEST(SafeFile, ReplacesWholeAndReturnsTheSize) {
  TempDir dir;
  const fs::path target = dir.path() / "out.json";
  files::write_text(target, "old");
  ASSERT_TRUE(write_atomic(target, "new content"));
  EXPECT_EQ(files::read_text(target), "new content");
  auto n = write_atomic_with(target, [](Counter& w) -> IoStatus {
    for (int i = 0; i < 10000; ++i) {
      if (auto s = w.write_all("0123456789"); !s) return s;
    }
    return {};
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 100000u);
  EXPECT_EQ(fs::file_size(target), 100000u);
  ASSERT_TRUE(write_atomic_nosync(target, "quick"));
  EXPECT_EQ(files::read_text(target), "quick");
  EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

// Durable writes of many megabytes are written out in steps as they go;
// the stepping must neither lose nor reorder bytes, whatever the piece
// sizes against the step.
TEST(SafeFile, LargeDurableWritesArriveWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "big.snap";
  std::string piece(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 23);
  std::string expected;
  auto n = write_atomic_with(target, [&](Counter& w) -> IoStatus {
    for (int i = 0; i < 9; ++i) {
      std::string part = piece.substr(static_cast<std::size_t>(i) * 1000);
      part.push_back(static_cast<char>('0' + i));
      expected += part;
      if (auto s = w.write_all(part); !s) return s;
    }
    return {};
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, expected.size());
  EXPECT_GT(expected.size(), std::size_t{24} << 20);
  EXPECT_TRUE(files::read_text(target) == expected);
  EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

TEST(SafeFile, PacedWritesArriveWholeAndAHurryEndsTheWait) {
  // A pace of one byte a second would hold this write for years: only the
  // hurry set from another thread lets it finish.
  TempDir dir;
  const fs::path target = dir.path() / "paced.snap";
  const std::string block(std::size_t{1} << 20, 'p');
  auto hurry = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> blocks_written{0};
  int written_at_hurry = 0;
  std::thread waker([&] {
    // Past the first few blocks, and well past any time an unpaced write
    // needs: the pace holds the writer at its first 8 MiB step.
    while (blocks_written.load() < 5) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    written_at_hurry = blocks_written.load();
    hurry->store(true);
  });
  IoResult<std::uint64_t> n = std::unexpected(IoError::custom(IoKind::Other, "not run"));
  {
    const WritePace pace(1, hurry);
    ASSERT_EQ(WritePace::current(), &pace);
    n = write_atomic_with(target, [&](Counter& w) -> IoStatus {
      for (int i = 0; i < 20; ++i) {
        if (auto s = w.write_all(block); !s) return s;
        blocks_written.store(i + 1);
      }
      return {};
    });
  }
  waker.join();
  EXPECT_LT(written_at_hurry, 20);
  EXPECT_EQ(WritePace::current(), nullptr);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 20 * block.size());
  EXPECT_EQ(fs::file_size(target), 20 * block.size());
  EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

TEST(SafeFile, BareNameGoesToTheCurrentFolder) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const IoStatus s = write_atomic("bare.txt", "here");
  fs::current_path(before);
  ASSERT_TRUE(s);
  EXPECT_EQ(files::read_text(dir.path() / "bare.txt"), "here");
  EXPECT_EQ(folder_of("bare.txt"), fs::path("."));
}

TEST(SafeFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  auto s = write_atomic("/", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, IoKind::InvalidInput);
  EXPECT_EQ(s.error().display(), "/ is not a file path");

  const fs::path target = dir.path() / "keep.txt";
  files::write_text(target, "original");
  auto r = write_atomic_with(target, [](Counter& w) -> IoStatus {
    (void)w.write_all("partial bytes");
    return io_failure(IoError::custom(IoKind::Other, "callback gave up"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "callback gave up");
  EXPECT_EQ(files::read_text(target), "original");
  EXPECT_TRUE(temp_leftovers(dir.path()).empty());

  // A rename onto a folder fails; the temporary file goes.
  fs::create_directory(dir.path() / "sub");
  files::write_text(dir.path() / "sub" / "inner", "x");
  ASSERT_FALSE(write_atomic(dir.path() / "sub", "x"));
  EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

TEST(SafeFile, GivesUpAfterAThousandTakenTemporaryNames) {
  TempDir dir;
  const fs::path target = dir.path() / "t.bin";
  auto probe = write_temp(target, false, [](Counter&) -> IoStatus { return {}; });
  ASSERT_TRUE(probe);
  const std::string name = probe->path.filename().string();  // .osprane-PID-N.tmp
  fs::remove(probe->path);
  const std::size_t dash = name.rfind('-');
  const std::uint64_t next = std::stoull(name.substr(dash + 1)) + 1;
  const std::string prefix = name.substr(0, dash + 1);
  for (std::uint64_t k = next; k < next + 1000; ++k) files::write_text(dir.path() / (prefix + std::to_string(k) + ".tmp"), "");
  auto s = write_atomic(target, "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(s.error().display(), "no free temp file name in " + dir.path().string());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(temp_leftovers(dir.path()).size(), 1000u);
}

TEST(SafeFile, WriteNewUniqueTakesTheFirstFreeCandidate) {
  TempDir dir;
  auto candidates = [&](std::vector<std::string> names) {
    return [names, i = std::size_t{0}, &dir]() mutable -> std::optional<fs::path> {
      if (i >= names.size()) return std::nullopt;
      return dir.path() / names[i++];
    };
  };
  {
    auto next = candidates({"a.jpg", "a-2.jpg"});
    auto p = write_new_unique(next, "first");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->filename(), "a.jpg");
  }
  {
    auto next = candidates({"a.jpg", "a-2.jpg"});
    auto p = write_new_unique(next, "second");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->filename(), "a-2.jpg");
    EXPECT_EQ(files::read_text(dir.path() / "a.jpg"), "first");
    EXPECT_EQ(files::read_text(dir.path() / "a-2.jpg"), "second");
  }
  {
    auto next = candidates({"empty.txt"});
    auto p = write_new_unique(next, "");
    ASSERT_TRUE(p);
    EXPECT_EQ(fs::file_size(*p), 0u);
  }
  {
    auto next = candidates({"a.jpg", "a-2.jpg"});
    auto p = write_new_unique(next, "third");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, IoKind::AlreadyExists);
    EXPECT_EQ(p.error().display(), (dir.path() / "a.jpg").string() + ": no free file name");
  }
  {
    auto next = candidates({});
    auto p = write_new_unique(next, "x");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), "no file name to write");
  }
  EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

TEST(SafeFile, SameFile) {
  TempDir dir;
  const fs::path a = dir.path() / "a";
  files::write_text(a, "x");
  fs::create_symlink(a, dir.path() / "link");
  fs::create_hard_link(a, dir.path() / "hard");
  files::write_text(dir.path() / "b", "x");
  EXPECT_TRUE(same_file(a, dir.path() / "link"));
  EXPECT_TRUE(same_file(a, dir.path() / "hard"));
  EXPECT_FALSE(same_file(a, dir.path() / "b"));
  EXPECT_FALSE(same_file(a, dir.path() / "missing"));
}

TEST(SafeFile, FolderFlushPassesOverFoldersThatCannotBeFlushed) {
  TempDir dir;
  EXPECT_TRUE(sync_dir(dir.path()));
  // A folder that does not exist is a failure: the entry was not made durable.
  auto s = sync_dir(dir.path() / "gone");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, IoKind::NotFound);
}

}  // namespace
}  // namespace osprane::catalog

namespace osprane::catalog {
namespace {

std::string batch_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t batch_entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(AtomicBatch, ReplacesEachTargetAndOnlyItsOwnFailure) {
  osprane::testing::TempDir dir;
  const auto a = dir.path() / "a.xmp", b = dir.path() / "b.xmp", c = dir.path() / "c.xmp";
  std::ofstream(a) << "old a";
  std::filesystem::create_directory(c);  // a folder cannot be replaced by a file
  AtomicBatch batch;
  ASSERT_EQ(batch.stage(a, "new a"), 0u);
  ASSERT_EQ(batch.stage(b, "new b"), 1u);
  ASSERT_EQ(batch.stage(c, "new c"), 2u);
  // Nothing changes before the commit.
  EXPECT_EQ(batch_text(a), "old a");
  EXPECT_FALSE(std::filesystem::exists(b));
  const auto results = batch.commit();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].has_value());
  EXPECT_TRUE(results[1].has_value());
  EXPECT_FALSE(results[2].has_value());
  EXPECT_EQ(batch_text(a), "new a");
  EXPECT_EQ(batch_text(b), "new b");
  EXPECT_TRUE(std::filesystem::is_directory(c));
  EXPECT_EQ(batch_entries(dir.path()), 3u);  // no temporary file left
}

TEST(AtomicBatch, AnUncommittedBatchLeavesNothing) {
  osprane::testing::TempDir dir;
  {
    AtomicBatch batch;
    ASSERT_TRUE(batch.stage(dir.path() / "a.xmp", "x").has_value());
    EXPECT_EQ(batch_entries(dir.path()), 1u);
  }
  EXPECT_EQ(batch_entries(dir.path()), 0u);
}

}  // namespace
}  // namespace osprane::catalog
