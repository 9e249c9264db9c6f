// Renaming 10,000 JPEGs by capture date and a five-digit sequence number,
// ours (`photo.rename` with "{date}_{seq:5}") against exiftool's
// '-FileName<DateTimeOriginal' with the same names
// ("-d %Y%m%d" and "${FileSequence}" padded to five digits), on fresh
// copies of the same files each round. Both sides end with the same set of
// names holding the same bytes (checked). The library knows the capture
// times; exiftool reads them from each file, which is the work it does for
// this job. Both sides run on one thread. One warm-up round each, then the
// sides alternate for five rounds; medians and the ratio ours / exiftool are
// printed. A last row renames the same files with a sidecar each (ours
// only: exiftool leaves sidecars behind, so there is no equal peer).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session.h"
#include "json/value.h"
#include "peer_process.h"

namespace fs = std::filesystem;
using namespace osprane;
using engine::PhotoId;
using engine::Session;

namespace {

// OSPRANE_RENAME_FILES changes the count for a quick look.
int kFiles = 10'000;
constexpr int kRounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string file_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
  return name;
}

// name → bytes of every file of a folder.
std::set<std::pair<std::string, std::uintmax_t>> listing(const fs::path& folder) {
  std::set<std::pair<std::string, std::uintmax_t>> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    out.emplace(entry.path().filename().string(), entry.file_size());
  }
  return out;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(x), {}) == std::string(std::istreambuf_iterator<char>(y), {});
}

void fresh_copy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to);
}

// The name the last photo gets.
std::string last_name() {
  char name[32];
  std::snprintf(name, sizeof name, "20240203_%05d.jpg", kFiles);
  return name;
}

double ours(const fs::path& folder, bool sidecars) {
  Session s;
  for (int i = 1; i <= kFiles; ++i) {
    const fs::path path = folder / file_name(i);
    auto photo = catalog::model::Photo::make(static_cast<PhotoId>(i), catalog::model::Source::file(path.string()),
                                             path.filename().string(), "JPEG", 64, 64, "2026-01-01T00:00:00");
    photo.captured = "2024-02-03T10:00:00";
    (void)s.catalog.apply(catalog::Op(catalog::ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))}));
    s.selection.ids.push_back(static_cast<PhotoId>(i));
    if (sidecars) std::ofstream(fs::path(path).replace_extension(".xmp")) << "<x:xmpmeta/>";
  }
  json::Value params = json::Value::object();
  params.insert("template", "{date}_{seq:5}");
  const auto start = std::chrono::steady_clock::now();
  auto renamed = s.execute("photo.rename", params);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!renamed || *renamed->find("renamed")->as_u64() != static_cast<std::uint64_t>(kFiles)) {
    std::fprintf(stderr, "our rename failed: %s\n", renamed ? "count" : renamed.error().display().c_str());
    return -1;
  }
  return seconds;
}

double exiftool(const fs::path& folder) {
  return bench::run("exiftool -q -d %Y%m%d '-FileName<${DateTimeOriginal}_${FileSequence;$_=sprintf(\"%05d\",$_+1)}.%e' '" +
                    folder.string() + "'");
}

}  // namespace

int main() {
  if (const char* count = std::getenv("OSPRANE_RENAME_FILES")) kFiles = std::max(1, std::atoi(count));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!bench::have("exiftool")) {
    std::puts("exiftool is not installed: nothing to compare");
    return 0;
  }
  const char* data = std::getenv("OSPRANE_SHARED_DATA");
  const fs::path sample = fs::path(data ? data : "../shared/data") / "metadata" / "pil_iptc.jpg";
  if (!fs::exists(sample)) {
    std::printf("sample JPEG %s is absent\n", sample.c_str());
    return 0;
  }
  const fs::path root = fs::temp_directory_path() / ("osprane-rename-compare-" + std::to_string(::getpid()));
  fs::create_directories(root / "source");
  fs::copy_file(sample, root / "base.jpg");
  if (bench::run("exiftool -q -overwrite_original -DateTimeOriginal='2024:02:03 10:00:00' '" +
                 (root / "base.jpg").string() + "'") < 0) {
    std::puts("exiftool could not prepare the sample");
    return 1;
  }
  for (int i = 1; i <= kFiles; ++i) fs::copy_file(root / "base.jpg", root / "source" / file_name(i));

  std::vector<double> mine;
  std::vector<double> peer;
  for (int round = 0; round <= kRounds; ++round) {
    fresh_copy(root / "source", root / "ours");
    const double a = ours(root / "ours", false);
    fresh_copy(root / "source", root / "peer");
    const double b = exiftool(root / "peer");
    if (a < 0 || b < 0) return 1;
    std::printf("round %d: ours %.3f s, exiftool %.3f s\n", round, a, b);
    if (round == 0) {
      // Same output: the same names, each holding the original bytes.
      if (listing(root / "ours") != listing(root / "peer") ||
          !same_bytes(root / "ours" / "20240203_00001.jpg", root / "base.jpg") ||
          !fs::exists(root / "ours" / last_name())) {
        std::puts("the two sides made different files");
        return 1;
      }
      continue;
    }
    mine.push_back(a);
    peer.push_back(b);
  }
  // OSPRANE_RENAME_SIDECARS=0 leaves the sidecar row out (its sibling
  // checks list the folder once per sidecar).
  const char* sidecar_row = std::getenv("OSPRANE_RENAME_SIDECARS");
  const bool sidecars = !sidecar_row || std::string_view(sidecar_row) != "0";
  std::vector<double> with_sidecars{0.0};
  if (sidecars) with_sidecars.clear();
  for (int round = 0; sidecars && round < kRounds; ++round) {
    fresh_copy(root / "source", root / "ours");
    with_sidecars.push_back(ours(root / "ours", true));
  }
  fs::remove_all(root);

  std::printf("renaming %d JPEGs by \"{date}_{seq:5}\", one thread each, median of %d alternated rounds\n", kFiles,
              kRounds);
  std::printf("  ours (photo.rename)            %8.3f s\n", median(mine));
  std::printf("  exiftool '-FileName<...'       %8.3f s\n", median(peer));
  std::printf("  ratio ours / exiftool          %8.3f\n", median(mine) / median(peer));
  if (sidecars) std::printf("  ours, each with a sidecar      %8.3f s (no peer)\n", median(with_sidecars));
  return 0;
}
