#include "catalog/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/testing/log_capture.h"
#include "base/testing/shared_data.h"
#include "catalog/testing/files.h"

namespace osprane::catalog {
namespace {

namespace fs = std::filesystem;
using osprane::testing::LogCapture;
using osprane::testing::TempDir;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LibraryLock, HeldLockRefusesASecondAcquisition) {
  TempDir dir;
  auto first = LibraryLock::acquire(dir.path(), "Pellora");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->locked());
  const std::string owner_text = files::read_text(dir.path() / "catalog.lock.owner");
  EXPECT_TRUE(owner_text.starts_with("{\n  \"pid\": "));
  EXPECT_TRUE(owner_text.ends_with("\n}"));  // no final line feed

  // A second acquisition in this process opens the file anew and finds it held.
  auto second = LibraryLock::acquire(dir.path(), "Other");
  ASSERT_FALSE(second);
  ASSERT_TRUE(second.error().owner);
  EXPECT_EQ(second.error().owner->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(second.error().display(),
            "This library is already open in Pellora 0.8.1 (process " + std::to_string(::getpid()) +
                (host_name().empty() ? std::string() : std::string(" on this computer")) +
                "). Close it there first.");

  // Without a readable owner record the holder is unnamed.
  for (std::string_view bad : {"", "not json", "{\"pid\":1,\"pid\":2}", "{\"pid\":\"7\"}", "{\"pid\":-1}",
                               "{\"since\":1} x", "[1]"}) {
    std::ofstream(dir.path() / "catalog.lock.owner", std::ios::trunc) << bad;
    auto again = LibraryLock::acquire(dir.path(), "Other");
    ASSERT_FALSE(again) << bad;
    EXPECT_EQ(again.error().display(),
              "This library is already open in another Pellora program. Close it there first.")
        << bad;
  }
  fs::remove(dir.path() / "catalog.lock.owner");
  auto missing = LibraryLock::acquire(dir.path(), "Other");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().owner);

  // Releasing removes the owner record and keeps the lock file.
  std::ofstream(dir.path() / "catalog.lock.owner") << "{}";
  std::optional<LibraryLock> holder(std::move(*first));
  holder.reset();
  EXPECT_FALSE(fs::exists(dir.path() / "catalog.lock.owner"));
  EXPECT_TRUE(fs::exists(dir.path() / "catalog.lock"));
  auto third = LibraryLock::acquire(dir.path(), "Pellora");
  EXPECT_TRUE(third);
}

TEST(LibraryLock, SecondProcessAndFlockToolSeeTheLock) {
  TempDir dir;
  OSPRANE_REQUIRE_TOOL("flock");
  const std::string lock_file = (dir.path() / "catalog.lock").string();
  {
    auto held = LibraryLock::acquire(dir.path(), "Pellora");
    ASSERT_TRUE(held);
    int status = 0;
    osprane::testing::run_command("flock -n '" + lock_file + "' true", &status);
    EXPECT_NE(status, 0);
    // A forked process finds it held too.
    const pid_t child = ::fork();
    if (child == 0) {
      auto other = LibraryLock::acquire(dir.path(), "Child");
      ::_exit(other ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int status = 0;
  osprane::testing::run_command("flock -n '" + lock_file + "' true", &status);
  EXPECT_EQ(status, 0);

  // A holder killed outright drops the lock with its process.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    auto held = LibraryLock::acquire(dir.path(), "Holder");
    const char byte = held && held->locked() ? 'y' : 'n';
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  osprane::testing::run_command("flock -n '" + lock_file + "' true", &status);
  EXPECT_NE(status, 0);
  auto refused = LibraryLock::acquire(dir.path(), "Pellora");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().owner);
  EXPECT_EQ(refused.error().owner->program, "Holder");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, &status, 0);
  osprane::testing::run_command("flock -n '" + lock_file + "' true", &status);
  EXPECT_EQ(status, 0);
  // The dead holder's record is left behind and overwritten by the next one.
  EXPECT_TRUE(fs::exists(dir.path() / "catalog.lock.owner"));
  auto next = LibraryLock::acquire(dir.path(), "Pellora");
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->locked());
}

TEST(LibraryLock, UnlockableFolderOpensUnprotected) {
  // "catalog.lock" cannot be opened for writing when it is a folder.
  TempDir dir;
  fs::create_directory(dir.path() / "catalog.lock");
  LogCapture log;
  {
    auto lock = LibraryLock::acquire(dir.path(), "Pellora");
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->locked());
  }
  EXPECT_EQ(log.messages_at(base::LogLevel::Warn),
            std::vector<std::string>{"library " + dir.path().string() +
                                     ": can't lock catalog.lock (Is a directory); opening it without protection "
                                     "against a second program"});
  EXPECT_FALSE(fs::exists(dir.path() / "catalog.lock.owner"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "catalog.lock"));
}

TEST(LibraryLock, ReadOnlyFolderOpensUnprotected) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  for (bool with_lock_file : {false, true}) {
    TempDir dir;
    if (with_lock_file) std::ofstream(dir.path() / "catalog.lock") << "";
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (with_lock_file) fs::permissions(dir.path() / "catalog.lock", fs::perms::owner_read);
    LogCapture log;
    {
      auto lock = LibraryLock::acquire(dir.path(), "Pellora");
      ASSERT_TRUE(lock);
      EXPECT_FALSE(lock->locked());
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
    const auto warnings = log.messages_at(base::LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "library " + dir.path().string() +
                               ": can't lock catalog.lock (Permission denied); opening it without protection "
                               "against a second program");
    EXPECT_EQ(log.records()[0].target, "osprane_catalog::lock");
    EXPECT_FALSE(fs::exists(dir.path() / "catalog.lock.owner"));
  }
}

TEST(LockOwner, Describe) {
  ScopedEnv computer("COMPUTERNAME", "studio-mac");
  struct Case {
    LockOwner owner;
    std::string text;
  };
  const Case cases[] = {
      {{7, "", "", "", 0}, "another Pellora (process 7)"},
      {{812, "studio-mac", "Pellora", "0.8.1", 99}, "Pellora 0.8.1 (process 812 on this computer)"},
      {{812, "laptop", "Pellora", "", 99}, "Pellora (process 812 on laptop)"},
      {{1, "", "osprane-cli", "0.9", 0}, "osprane-cli 0.9 (process 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.owner.describe(), c.text);
}

TEST(LockOwner, ReadsLeniently) {
  auto only_pid = LockOwner::parse("{\"pid\":7}");
  ASSERT_TRUE(only_pid);
  EXPECT_EQ(*only_pid, (LockOwner{7, "", "", "", 0}));
  auto extra = LockOwner::parse(" {\"since\":5,\"colour\":[1,2],\"host\":\"h\"}\n ");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->host, "h");
  EXPECT_EQ(extra->since, 5u);
  EXPECT_FALSE(LockOwner::parse("{\"pid\":4294967296}"));
  EXPECT_FALSE(LockOwner::parse("{\"host\":1}"));
  const LockOwner round{812, "h\"x", "Pellora", "0.8.1", 1700000000};
  EXPECT_EQ(round.to_text(),
            "{\n  \"pid\": 812,\n  \"host\": \"h\\\"x\",\n  \"program\": \"Pellora\",\n  \"version\": \"0.8.1\",\n"
            "  \"since\": 1700000000\n}");
  EXPECT_EQ(LockOwner::parse(round.to_text()), round);
}

TEST(LockOwner, HostName) {
  {
    ScopedEnv computer("COMPUTERNAME", "  box  ");
    EXPECT_EQ(host_name(), "box");
  }
  {
    ScopedEnv computer("COMPUTERNAME", "   ");
    ScopedEnv host("HOSTNAME", "\tother\n");
    EXPECT_EQ(host_name(), "other");
  }
  {
    ScopedEnv computer("COMPUTERNAME", "   ");
    ScopedEnv host("HOSTNAME", nullptr);
    std::ifstream in("/etc/hostname");
    if (!in) GTEST_SKIP() << "no /etc/hostname here";
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    EXPECT_EQ(host_name(), text);
  }
}

}  // namespace
}  // namespace osprane::catalog
