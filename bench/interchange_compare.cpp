// Our readers of foreign preset files beside the reference readers:
//   read_zip of a 200 MB bundle of 400 deflate entries beside `unzip -p`
//   (a program, so its process start, about a millisecond, is part of its
//   time; it writes to /dev/null), and
//   parse_lua of a 16 MiB Lightroom-style settings text beside the Lua 5.4
//   library loading and running the same chunk in this process.
// The Lua rows are single-threaded on both sides. The outputs are checked equal first: the
// concatenated entries against unzip's output, and every Lua value against
// what the interpreter built.
//
//   interchange_compare [runs]
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "alternate.h"
#include "base/parallel.h"
#include "base/testing/file_bytes.h"
#include "engine/interchange/lua.h"
#include "engine/interchange/zip.h"
#include "engine/testing/zip_files.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

using namespace osprane;
using testing::zip_files::Member;

// Text that compresses like real preset and LUT files (numbers, names),
// about 3:1 with deflate.
std::vector<std::uint8_t> entry_content(std::mt19937& rng, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size + 32);
  std::uniform_real_distribution<double> d(0, 1);
  char line[64];
  while (out.size() < size) {
    const int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", d(rng), d(rng), d(rng));
    out.insert(out.end(), line, line + n);
  }
  out.resize(size);
  return out;
}

std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[1 << 16];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The Lua table text: a catalog-like list of settings tables.
std::string lua_text(std::size_t target) {
  std::string s = "s = {\n";
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-100, 100);
  char buf[256];
  int i = 0;
  while (s.size() < target - 512) {
    std::snprintf(buf, sizeof buf,
                  "\t{ id = %d, title = \"Preset %d\", value = { settings = { Exposure2012 = %.4f, "
                  "Contrast2012 = %d, ToneCurvePV2012 = { 0, 0, 64, %d, 255, 255 }, EnableGrain = true } } },\n",
                  i, i, d(rng) / 20, static_cast<int>(d(rng)), 64 + static_cast<int>(d(rng) / 4));
    s += buf;
    ++i;
  }
  s += "}\n";
  return s;
}

// Compares our value with the interpreter's value on top of its stack.
bool same(lua_State* L, const engine::preset_import::Lua& v) {
  using engine::preset_import::Lua;
  switch (lua_type(L, -1)) {
    case LUA_TNIL: return v.is_nil();
    case LUA_TBOOLEAN: return v.as_bool() != nullptr && *v.as_bool() == (lua_toboolean(L, -1) != 0);
    case LUA_TNUMBER: return v.as_num() != nullptr && *v.as_num() == lua_tonumber(L, -1);
    case LUA_TSTRING: return v.as_str() != nullptr && *v.as_str() == lua_tostring(L, -1);
    case LUA_TTABLE: {
      const Lua::Table* t = v.as_table();
      if (t == nullptr || static_cast<lua_Integer>(t->items.size()) != luaL_len(L, -1)) return false;
      for (std::size_t i = 0; i < t->items.size(); ++i) {
        lua_geti(L, -1, static_cast<lua_Integer>(i + 1));
        const bool ok = same(L, t->items[i]);
        lua_pop(L, 1);
        if (!ok) return false;
      }
      for (const auto& f : t->fields) {
        lua_getfield(L, -1, f.key.c_str());
        const bool ok = same(L, f.value);
        lua_pop(L, 1);
        if (!ok) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const auto dir = std::filesystem::temp_directory_path() / ("interchange_compare." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  // The bomb of the tests, timed here: 1 GiB of zeros declared as 100 bytes.
  {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> packed, chunk(1 << 20);
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    for (int i = 0; i < 1024; ++i) {
      z.next_in = const_cast<Bytef*>(zeros.data());
      z.avail_in = static_cast<uInt>(zeros.size());
      do {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        deflate(&z, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
        packed.insert(packed.end(), chunk.begin(), chunk.end() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const auto bomb = testing::zip_files::archive({Member{"bomb.xmp", std::move(packed), 8, 100, 0}});
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      times.push_back(bench::seconds([&] {
        if (engine::preset_import::read_zip(bomb)) std::abort();
      }));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("zip bomb (1 GiB of zeros declared as 100 bytes) refused in %.3f ms (median); peak RSS so far %.1f MB\n",
                bench::median(times) * 1e3, usage.ru_maxrss / 1024.0);
  }

  // ---- zip ----
  std::mt19937 rng(42);
  std::vector<Member> members;
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 400; ++i) {
    const auto content = entry_content(rng, 500 * 1000);
    all.insert(all.end(), content.begin(), content.end());
    Member m{"Looks/look" + std::to_string(i) + ".cube", testing::zip_files::raw_deflate(content), 8,
             static_cast<std::uint32_t>(content.size()),
             static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())))};
    members.push_back(std::move(m));
  }
  const auto archive = testing::zip_files::archive(members);
  members.clear();
  const auto zip_path = dir / "bundle.zip";
  std::ofstream(zip_path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                 static_cast<std::streamsize>(archive.size()));
  std::printf("bundle: %zu entries, %.1f MB unpacked, %.1f MB packed; machine shared and loaded\n", std::size_t{400},
              all.size() / 1e6, archive.size() / 1e6);
  {
    auto entries = engine::preset_import::read_zip(archive);
    std::vector<std::uint8_t> ours;
    for (const auto& e : *entries) ours.insert(ours.end(), e.bytes.begin(), e.bytes.end());
    const std::string theirs = run_text("unzip -p '" + zip_path.native() + "'");
    const bool equal = ours == all && theirs.size() == all.size() &&
                       std::equal(all.begin(), all.end(), reinterpret_cast<const std::uint8_t*>(theirs.data()));
    std::printf("outputs equal: %s\n", equal ? "yes" : "NO");
    if (!equal) return 1;
  }
  const std::string unzip_command = "unzip -p '" + zip_path.native() + "' >/dev/null";
  // Entries unpack side by side on the shared pool: one row on one thread,
  // one on three (the cores this shared machine grants a benchmark).
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    base::PoolThreadLimit limit(threads);
    bench::compare("read_zip 200 MB on " + std::to_string(threads) + " thread(s) / unzip -p (1 thread)", runs,
                   [&] {
                     auto e = engine::preset_import::read_zip(archive);
                     if (!e) std::abort();
                   },
                   [&] {
                     if (std::system(unzip_command.c_str()) != 0) std::abort();
                   },
                   60);
  }

  // ---- Lua ----
  const std::string text = lua_text(engine::preset_import::kLuaMaxBytes);
  std::printf("Lua text: %.1f MiB\n", text.size() / 1048576.0);
  lua_State* L = luaL_newstate();
  {
    auto ours = engine::preset_import::parse_lua(text);
    if (!ours || luaL_loadbuffer(L, text.data(), text.size(), "settings") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::printf("reading failed\n");
      return 1;
    }
    lua_getglobal(L, "s");
    std::printf("values equal: %s\n", same(L, *ours) ? "yes" : "NO");
    lua_pop(L, 1);
  }
  bench::compare("parse_lua 16 MiB / Lua 5.4 load+run (1 thread each)", runs,
                 [&] {
                   auto v = engine::preset_import::parse_lua(text);
                   if (!v) std::abort();
                 },
                 [&] {
                   if (luaL_loadbuffer(L, text.data(), text.size(), "settings") != LUA_OK ||
                       lua_pcall(L, 0, 0, 0) != LUA_OK) {
                     std::abort();
                   }
                   lua_pushnil(L);
                   lua_setglobal(L, "s");
                   lua_gc(L, LUA_GCCOLLECT);
                 },
                 60);
  lua_close(L);

  std::filesystem::remove_all(dir);
  return 0;
}
