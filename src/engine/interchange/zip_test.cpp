#include "engine/interchange/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "base/testing/shared_data.h"
#include "engine/testing/zip_files.h"
#include "json/value.h"

namespace osprane::engine::preset_import {
namespace {

using namespace testing::zip_files;

std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> out;
  for (const ZipEntry& e : entries) out.push_back(e.name);
  return out;
}

// The folded CRC against zlib's table: every length around the block
// sizes, at every alignment, whole and continued from a first piece.
TEST(ZipTest, Crc32AgreesWithZlib) {
  std::vector<std::uint8_t> data(4096 + 64);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : data) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 23);
  }
  const auto zlib_crc = [](std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (const std::size_t n : {255u, 256u, 257u, 1023u, 1024u, 1025u, 4095u, 4096u}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    for (const std::size_t offset : {0u, 1u, 7u, 15u}) {
      const std::span<const std::uint8_t> bytes(data.data() + offset, n);
      ASSERT_EQ(preset_import::zip_crc32(0, bytes), zlib_crc(0, bytes)) << "length " << n << " offset " << offset;
      const std::size_t half = n / 3;
      const std::uint32_t first = preset_import::zip_crc32(0, bytes.first(half));
      ASSERT_EQ(preset_import::zip_crc32(first, bytes.subspan(half)), zlib_crc(0, bytes)) << "continued, length " << n;
    }
  }
  const std::vector<std::uint8_t> zeros(100'000, 0), ones(100'000, 0xFF);
  EXPECT_EQ(preset_import::zip_crc32(0, zeros), zlib_crc(0, zeros));
  EXPECT_EQ(preset_import::zip_crc32(0, ones), zlib_crc(0, ones));
}

TEST(ZipTest, ReadsEntriesAndPassesOverHiddenOnes) {
  const Bytes zip = archive({stored("Presets/", ""), stored(".DS_Store", "x"), stored("__MACOSX/._Warm.xmp", "x"),
                             stored("a/.hidden/b.xmp", "x"), stored("a/../b.xmp", "x"), stored("Presets\\Warm.xmp", "W"),
                             stored("b.xmp", "B"), stored("b.xmp", "C")},
                            65535);
  auto got = read_zip(zip);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(names(*got), (std::vector<std::string>{"Presets/Warm.xmp", "b.xmp", "b.xmp"}));
  EXPECT_EQ((*got)[0].bytes, Bytes{'W'});
  EXPECT_EQ((*got)[2].bytes, Bytes{'C'});
  EXPECT_TRUE(read_zip(archive({})).value().empty());
}

TEST(ZipTest, Refusals) {
  const Bytes good = archive({stored("a.xmp", "hello")});
  struct Case {
    std::string what;
    Bytes zip;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"21 bytes", Bytes(21, 0), "not a zip file"});
  cases.push_back({"no end record", Bytes(100, 0), "not a zip file"});
  {
    Bytes b = good;
    b[b.size() - 22 + 16] ^= 0x01;  // central directory offset off by one
    cases.push_back({"moved directory", b, "bad zip central directory"});
  }
  {
    Member m = stored("a.xmp", "hello");
    m.method = 12;
    cases.push_back({"method", archive({m}), "a.xmp: unsupported compression method 12"});
  }
  {
    Bytes b = good;
    b[0] = 'X';
    cases.push_back({"local header", b, "a.xmp: bad local header"});
  }
  {
    Member m = stored("a.xmp", "hello");
    m.data.resize(2);  // local data shorter than the directory says
    Bytes b = archive({m});
    // Point the directory's compressed size past the end of the archive.
    const std::size_t cd = b.size() - 22 - (46 + 5);
    b[cd + 20] = 0xFF, b[cd + 21] = 0xFF;
    cases.push_back({"truncated", b, "a.xmp: truncated"});
  }
  {
    Bytes b = good;
    b[30 + 5] ^= 0x20;  // one flipped byte of the stored data
    cases.push_back({"flipped byte", b, "a.xmp: damaged (CRC mismatch)"});
  }
  {
    Bytes content(2000, 'a');
    Member m{"big.xmp", raw_deflate(content), 8, 100, static_cast<std::uint32_t>(crc32(0, content.data(), 2000))};
    cases.push_back({"declares 100, inflates to 2000", archive({m}),
                     "big.xmp: unpacks to more than 256 MB, too much for a preset"});
  }
  {
    Member m{"bad.xmp", Bytes{0xFF, 0xFF, 0xFF}, 8, 3, 0};
    cases.push_back({"damaged deflate", archive({m}), "bad.xmp: invalid block type"});
  }
  for (const Case& c : cases) {
    auto got = read_zip(c.zip);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}

TEST(ZipTest, DeflateWithinItsCapReads) {
  const Bytes content(1224, 'z');
  Member m{"ok.xmp", raw_deflate(content), 8, 100, static_cast<std::uint32_t>(crc32(0, content.data(), 1224))};
  auto got = read_zip(archive({m}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ((*got)[0].bytes, content);
}

// Python's zipfile is the reference: the same archives, the same entries
// (after our skip rules), the same refusal of a damaged one.
constexpr const char* kWriter = R"PY(
import io, json, sys, zipfile
out = sys.argv[1]
def put(name, files, comment=b'', compression=zipfile.ZIP_DEFLATED, descriptor=False):
    path = f'{out}/{name}.zip'
    if descriptor:
        raw = io.BytesIO()
        class Unseekable(io.RawIOBase):
            def writable(self): return True
            def write(self, b): return raw.write(b)
        with zipfile.ZipFile(Unseekable(), 'w', compression) as z:
            for n, data in files:
                with z.open(n, 'w') as f: f.write(data)
        open(path, 'wb').write(raw.getvalue())
    else:
        with zipfile.ZipFile(path, 'w', compression) as z:
            z.comment = comment
            for n, data in files: z.writestr(n, data)
files = [('Film Pack/Presets/Kodak.xmp', b'<x:xmpmeta/>' * 50), ('__MACOSX/._Kodak.xmp', b'fork'),
         ('.hidden', b'h'), ('dir/', b''), ('a/b/c.lrtemplate', bytes(range(256)) * 40), ('empty.txt', b'')]
put('stored', files, compression=zipfile.ZIP_STORED)
put('deflate', files)
put('descriptor', files, descriptor=True)
put('comment', files, comment=b'#' * 65535)
listing = {}
for name in ['stored', 'deflate', 'descriptor', 'comment']:
    with zipfile.ZipFile(f'{out}/{name}.zip') as z:
        listing[name] = [[i.filename, z.read(i).hex()] for i in z.infolist()]
json.dump(listing, open(f'{out}/listing.json', 'w'))
# one flipped byte inside the first stored entry's data
data = bytearray(open(f'{out}/stored.zip', 'rb').read())
data[30 + len('Film Pack/Presets/Kodak.xmp') + 3] ^= 0x01
open(f'{out}/flipped.zip', 'wb').write(data)
try:
    with zipfile.ZipFile(f'{out}/flipped.zip') as z:
        for i in z.infolist(): z.read(i)
    print('read')
except zipfile.BadZipFile:
    print('BadZipFile')
)PY";

bool skipped_by_us(const std::string& name) {
  if (name.empty() || name.back() == '/') return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.starts_with('.') || part == "__MACOSX") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

std::string hex(const Bytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t c : b) out += {kHex[c >> 4], kHex[c & 15]};
  return out;
}

TEST(ZipTest, AgreesWithPythonZipfile) {
  OSPRANE_REQUIRE_TOOL("python3");
  testing::TempDir tmp;
  const auto script = tmp.path() / "write.py";
  std::ofstream(script) << kWriter;
  int status = 0;
  const std::string said = testing::run_command("python3 '" + script.native() + "' '" + tmp.path().native() + "'", &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(said, "BadZipFile\n");
  const auto listing_bytes = testing::read_file(tmp.path() / "listing.json");
  const auto listing = json::parse(std::string(listing_bytes.begin(), listing_bytes.end()));
  ASSERT_TRUE(listing.has_value());
  for (const auto& [name, entries] : *listing->if_object()) {
    std::vector<std::pair<std::string, std::string>> want;
    for (const json::Value& e : *entries.if_array()) {
      const std::string& entry_name = *(*e.if_array())[0].if_string();
      if (!skipped_by_us(entry_name)) want.emplace_back(entry_name, *(*e.if_array())[1].if_string());
    }
    auto got = read_zip(testing::read_file(tmp.path() / (name + ".zip")));
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error();
    std::vector<std::pair<std::string, std::string>> ours;
    for (const ZipEntry& e : *got) ours.emplace_back(e.name, hex(e.bytes));
    EXPECT_EQ(ours, want) << name;
  }
  auto flipped = read_zip(testing::read_file(tmp.path() / "flipped.zip"));
  ASSERT_FALSE(flipped.has_value());
  EXPECT_EQ(flipped.error(), "Film Pack/Presets/Kodak.xmp: damaged (CRC mismatch)");
}

TEST(ZipTest, BombDeclaringASmallSizeIsRefused) {
  // 1 GiB of zeros deflates to about 4 MiB; the entry declares 100 bytes.
  // Run-length matching packs zeros as tightly as the slow levels do, in a
  // fraction of their time.
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 9, Z_RLE);
  Bytes packed;
  const Bytes zeros(1 << 20, 0);
  Bytes chunk(1 << 20);
  for (int i = 0; i < 1024; ++i) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
      packed.insert(packed.end(), chunk.begin(), chunk.begin() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  const Bytes zip = archive({Member{"bomb.xmp", std::move(packed), 8, 100, 0}});
  auto got = read_zip(zip);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "bomb.xmp: unpacks to more than 256 MB, too much for a preset");
}

}  // namespace
}  // namespace osprane::engine::preset_import
