#include "io/mapped_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

using namespace std::string_literals;

namespace osprane::io {
namespace {

TEST(MappedFile, SameBytesAsTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("mapped-file-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string text = "hello\0world"s;
  std::ofstream(dir / "a.bin", std::ios::binary) << text;
  std::ofstream(dir / "empty.bin", std::ios::binary).flush();
  auto mapped = MappedFile::open(dir / "a.bin");
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(std::string(mapped->bytes().begin(), mapped->bytes().end()), text);
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(moved.bytes().size(), text.size());
  auto empty = MappedFile::open(dir / "empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
  auto missing = MappedFile::open(dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(MappedFile::open(dir).error(), "Is a directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace osprane::io
