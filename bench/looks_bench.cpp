// Preset import at collection scale, through Session::execute: a folder of
// 1,000 XMP presets and a folder of 1,000 Lightroom templates, each
// imported into a fresh session (goal: each folder under 1 s). The
// templates are copies of a real one when the shared data is there, else
// a written one of the same shape.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/session.h"
#include "json/value.h"

namespace {

namespace fs = std::filesystem;
using osprane::engine::Session;

constexpr int kFiles = 1000;

std::string xmp_preset(int i) {
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/")"
         R"( crs:PresetType="Normal" crs:ProcessVersion="11.0" crs:Exposure2012="+0.)" +
         std::to_string(i % 10) + R"(" crs:Contrast2012="+)" + std::to_string(i % 50) +
         R"(" crs:Highlights2012="-20" crs:Shadows2012="+15" crs:Clarity2012="+10" crs:Vibrance="+12")"
         R"( crs:Dehaze="+5" crs:Temperature="5600" crs:Tint="+4" crs:WhiteBalance="Custom")"
         R"( crs:ParametricShadows="10" crs:SaturationAdjustmentBlue="-10"/></rdf:RDF></x:xmpmeta>)";
}

std::string lr_template(int i) {
  return "s = {\n\tid = \"" + std::to_string(i) + "\",\n\tinternalName = \"Look " + std::to_string(i) +
         "\",\n\ttitle = \"Look " + std::to_string(i) +
         "\",\n\ttype = \"Develop\",\n\tvalue = {\n\t\tsettings = {\n\t\t\tDehaze = 50,\n\t\t\tContrast2012 = " +
         std::to_string(i % 40) +
         ",\n\t\t\tExposure2012 = 0.25,\n\t\t\tProcessVersion = \"6.7\",\n\t\t\tVibrance = 12,\n\t\t},\n"
         "\t\tuuid = \"X\",\n\t},\n\tversion = 0,\n}\n";
}

struct Folders {
  fs::path root = fs::temp_directory_path() / ("osprane-looks-bench-" + std::to_string(getpid()));
  Folders() {
    fs::remove_all(root);
    fs::create_directories(root / "XMP Looks");
    fs::create_directories(root / "Templates");
    const fs::path real = "../shared/data/presets/lrtemplate/synaptic_Bangkok_1.lrtemplate";
    std::string shared;
    if (std::ifstream in{real, std::ios::binary}) shared.assign(std::istreambuf_iterator<char>(in), {});
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream(root / "XMP Looks" / ("look-" + std::to_string(i) + ".xmp")) << xmp_preset(i);
      std::ofstream(root / "Templates" / ("look-" + std::to_string(i) + ".lrtemplate"))
          << (shared.empty() ? lr_template(i) : shared);
    }
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folders& folders() {
  static Folders made;
  return made;
}

void import_folder(benchmark::State& state, const fs::path& folder) {
  auto params = osprane::json::Value::object();
  auto paths = osprane::json::Value::array();
  paths.push_back(folder.string());
  params.insert("paths", std::move(paths));
  std::size_t imported = 0, failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    state.ResumeTiming();
    auto result = s.execute("preset.import", params);
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    imported = result->find("imported")->if_array()->size() + result->find("skipped")->as_u64().value_or(0);
    failed = result->find("failed")->if_array()->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["presets"] = static_cast<double>(imported);
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_ImportThousandXmpPresets(benchmark::State& state) { import_folder(state, folders().root / "XMP Looks"); }
void BM_ImportThousandTemplates(benchmark::State& state) { import_folder(state, folders().root / "Templates"); }

BENCHMARK(BM_ImportThousandXmpPresets)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportThousandTemplates)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
