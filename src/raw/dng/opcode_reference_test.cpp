// Each pixel-changing opcode against an independent numpy reading of it
// (testing/opcode_reference.py) on small random buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/testing/shared_data.h"
#include "raw/dng/opcode_apply.h"

namespace osprane::raw::opcodes {
namespace {

namespace fs = std::filesystem;

std::string json_list(const auto& values) {
  std::ostringstream out;
  out.precision(17);
  out << "[";
  bool first = true;
  for (const auto& v : values) {
    out << (first ? "" : ",") << +v;
    first = false;
  }
  out << "]";
  return out.str();
}

std::string area_json(const Area& a) {
  return json_list(std::vector<std::uint32_t>{a.top, a.left, a.bottom, a.right, a.plane, a.planes, a.row_pitch,
                                              a.col_pitch});
}

// The opcode's parameters as the script reads them.
std::string op_json(const Opcode& opcode, std::size_t step) {
  std::ostringstream out;
  out.precision(17);
  if (const auto* op = std::get_if<MapTable>(&opcode)) {
    out << "{\"area\":" << area_json(op->area) << ",\"table\":" << json_list(op->table) << "}";
  } else if (const auto* op = std::get_if<MapPolynomial>(&opcode)) {
    out << "{\"area\":" << area_json(op->area) << ",\"coefficients\":" << json_list(op->coefficients) << "}";
  } else if (const auto* op = std::get_if<GainMap>(&opcode)) {
    out << "{\"area\":" << area_json(op->area) << ",\"points_v\":" << op->points_v << ",\"points_h\":" << op->points_h
        << ",\"spacing_v\":" << op->spacing_v << ",\"spacing_h\":" << op->spacing_h << ",\"origin_v\":" << op->origin_v
        << ",\"origin_h\":" << op->origin_h << ",\"map_planes\":" << op->map_planes
        << ",\"gains\":" << json_list(op->gains) << "}";
  } else if (const auto* op = std::get_if<FixVignetteRadial>(&opcode)) {
    out << "{\"k\":" << json_list(op->k) << ",\"center_x\":" << op->center_x << ",\"center_y\":" << op->center_y
        << "}";
  } else if (const auto* op = std::get_if<FixBadPixelsList>(&opcode)) {
    std::string points = "[", rects = "[";
    for (const auto& p : op->points) points += (points.size() > 1 ? "," : "") + json_list(p);
    for (const auto& r : op->rects) rects += (rects.size() > 1 ? "," : "") + json_list(r);
    out << "{\"points\":" << points << "],\"rects\":" << rects << "],\"step\":" << step << "}";
  } else if (const auto* op = std::get_if<WarpRectilinear>(&opcode)) {
    std::string planes = "[";
    for (const auto& set : op->planes) planes += (planes.size() > 1 ? "," : "") + json_list(set);
    out << "{\"planes\":" << planes << "],\"center_x\":" << op->center_x << ",\"center_y\":" << op->center_y << "}";
  } else {
    std::visit(
        [&](const auto& o) {
          if constexpr (requires { o.values; }) out << "{\"area\":" << area_json(o.area) << ",\"values\":" << json_list(o.values) << "}";
        },
        opcode);
  }
  return out.str();
}

struct Case {
  std::string name;
  std::string kind;
  Opcode op;
  std::size_t width = 13;
  std::size_t height = 11;
  std::size_t spp = 1;
  float full_scale = 1.0f;
  bool bayer = false;
  double tolerance = 1e-6;
};

std::vector<float> random_buffer(std::size_t n, float full_scale, std::uint32_t seed) {
  std::vector<float> out(n);
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 16777216.0f * full_scale;
  }
  return out;
}

void write_floats(const fs::path& path, const std::vector<float>& values) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

TEST(OpcodeReference, PixelEffectsMatchNumpy) {
  OSPRANE_REQUIRE_TOOL("/usr/bin/python3");
  int status = 0;
  osprane::testing::run_command("/usr/bin/python3 -c 'import numpy' 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "numpy is not installed for /usr/bin/python3";
  std::vector<std::uint16_t> table(300);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>((i * i * 7) % 65536);
  const std::vector<Case> cases = {
      {"table list 1", "MapTable", MapTable{{1, 2, 9, 12, 0, 1, 2, 3}, table}, 13, 11, 1, 65535.0f / 200.0f},
      {"polynomial rgb", "MapPolynomial", MapPolynomial{{0, 0, 11, 13, 1, 2, 1, 1}, {0.1, 1.5, -0.4, 0.2}}, 13, 11, 3},
      {"gain map", "GainMap",
       GainMap{{0, 1, 11, 13, 0, 3, 1, 2}, 3, 4, 0.4, 0.3, 0.05, -0.1, 2,
               {1.0f, 1.1f, 0.9f, 1.2f, 1.3f, 0.8f, 1.05f, 0.95f, 1.5f, 1.0f, 0.7f, 1.25f,
                1.0f, 1.1f, 0.9f, 1.2f, 1.3f, 0.8f, 1.05f, 0.95f, 1.5f, 1.0f, 0.7f, 1.25f}},
       13, 11, 3},
      {"delta rows", "DeltaPerRow", DeltaPerRow{{1, 0, 11, 13, 0, 1, 3, 1}, {0.1f, -0.2f}}, 13, 11, 1, 4096.0f},
      {"delta columns", "DeltaPerColumn", DeltaPerColumn{{0, 2, 11, 13, 0, 1, 1, 2}, {0.1f, -0.2f, 0.3f, 0.05f}}},
      {"scale rows", "ScalePerRow", ScalePerRow{{0, 0, 11, 13, 0, 1, 1, 1}, {1.1f, 0.9f, 1.3f}}},
      {"scale columns", "ScalePerColumn", ScalePerColumn{{0, 0, 11, 13, 2, 1, 1, 1}, {1.1f, 0.9f}}, 13, 11, 3},
      {"vignette", "FixVignetteRadial", FixVignetteRadial{{0.3, -0.1, 0.05, 0.01, 0.0}, 0.4, 0.6}, 13, 11, 3},
      {"bad pixels bayer", "FixBadPixelsList", FixBadPixelsList{0, {{3, 4}, {5, 5}}, {{7, 8, 9, 11}}}, 13, 11, 1,
       1.0f, true},
      {"warp", "WarpRectilinear",
       WarpRectilinear{{{1.0, 0.05, -0.02, 0.01, 0.002, -0.001}, {0.99, 0.04, 0.0, 0.0, 0.0, 0.0}}, 0.45, 0.55}, 13,
       11, 3, 1.0f, false, 1e-5},
  };
  osprane::testing::TempDir dir;
  std::string json = "[";
  const Cfa bayer = Cfa::bayer_static("RGGB");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto input = random_buffer(c.width * c.height * c.spp, c.full_scale, static_cast<std::uint32_t>(i + 1));
    std::vector<float> output = input;
    if (std::holds_alternative<WarpRectilinear>(c.op)) {
      raster::Image<raster::Rgb> image{raster::PixelList<raster::Rgb>(c.width * c.height), c.width, c.height};
      std::memcpy(static_cast<void*>(image.pixels.data()), input.data(), input.size() * sizeof(float));
      apply_list3(std::vector<Opcode>{c.op}, image);
      std::memcpy(output.data(), image.pixels.data(), output.size() * sizeof(float));
    } else {
      apply_list(std::vector<Opcode>{c.op}, output, c.width, c.height, c.full_scale, c.spp, c.bayer ? &bayer : nullptr);
    }
    const std::string id = "case" + std::to_string(i);
    write_floats(dir.path() / (id + ".in"), input);
    write_floats(dir.path() / (id + ".out"), output);
    std::ostringstream entry;
    entry.precision(17);
    entry << (i ? "," : "") << "{\"name\":\"" << id << "\",\"kind\":\"" << c.kind << "\",\"width\":" << c.width
          << ",\"height\":" << c.height << ",\"spp\":" << c.spp << ",\"full_scale\":" << c.full_scale
          << ",\"tolerance\":" << c.tolerance << ",\"input\":\"" << id << ".in\",\"output\":\"" << id
          << ".out\",\"op\":" << op_json(c.op, c.bayer ? 2 : 1) << "}";
    json += entry.str();
  }
  std::ofstream(dir.path() / "cases.json") << json << "]";
  const fs::path script = osprane::testing::source_dir() / "src/raw/dng/testing/opcode_reference.py";
  const std::string out = osprane::testing::run_command("/usr/bin/python3 '" + script.string() + "' '" + dir.path().string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::size_t seen = 0;
  for (std::string name; lines >> name;) {
    double diff = 0, tolerance = 0;
    lines >> diff >> tolerance;
    const std::size_t index = std::stoul(name.substr(4));
    EXPECT_LE(diff, tolerance) << cases[index].name;
    ++seen;
  }
  EXPECT_EQ(seen, cases.size()) << out;
}

}  // namespace
}  // namespace osprane::raw::opcodes
