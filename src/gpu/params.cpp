#include "gpu/params.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/contract.h"
#include "base/format.h"

namespace osprane::gpu::params {
namespace {

constexpr std::array<Field, kFieldCount> kFields = {{
    {"W", 1},         {"H", 1},          {"NMASK", 1},        {"MASK_OFF", 1},   {"SRGB_OFF", 1},
    {"CURVE_OFF", 1}, {"CURVES", 1},     {"GAIN", 1},         {"EV", 1},         {"AIR", 1},
    {"AIR_PRE", 1},   {"HL", 1},         {"SH", 1},           {"CLAR", 1},       {"TEX", 1},
    {"DEHAZE", 1},    {"SHARPEN", 1},    {"SHARPEN_MASK", 1}, {"HAS_CLAR", 1},   {"HAS_TEX", 1},
    {"HAS_DARK", 1},  {"HAS_CHROMA", 1}, {"OPS_IDENTITY", 1}, {"VIBRANCE", 1},   {"SATURATION", 1},
    {"MIXER", 1},     {"MIX_HUE", 8},    {"MIX_SAT", 8},      {"MIX_LUM", 8},    {"NPC", 1},
    {"PC", 80},       {"BW", 1},         {"BW_MIX", 8},       {"GRADING", 1},    {"WHEELS", 12},
    {"BLENDING", 1},  {"BALANCE", 1},    {"SKIN", 1},         {"BANDH", 8},      {"VIG", 1},
    {"VIG_AMOUNT", 1}, {"VIG_START", 1}, {"VIG_WIDTH", 1},    {"VIG_ASPECT_MIX", 1}, {"VIG_POWER", 1},
    {"VIG_HL", 1},    {"VIG_STYLE", 1},  {"VIG_VIEW", 4},     {"GRAIN", 1},      {"GRAIN_AMT", 1},
    {"GRAIN_SC", 1},  {"GRAIN_ROUGH", 1}, {"GRAIN_SEED", 1},  {"GRAIN_AFF", 6},  {"REFINE_SAT", 1},
    {"CALIB", 1},     {"CALIB_M", 9},    {"SHADOW_TINT", 1},  {"OUT_M", 9},      {"OUT_Y", 3},
    {"OUT_TRC", 1},   {"OUT_GAMMA", 1},  {"Y0", 1},
}};

constexpr std::uint32_t total_words() {
  std::uint32_t n = 0;
  for (const Field& f : kFields) n += f.words;
  return n;
}
static_assert(total_words() == kBlockWords);

std::uint32_t u32_of(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }

// Writes fields by name.
class Writer {
 public:
  explicit Writer(std::array<std::uint32_t, kBlockWords>& block) : block_(block) {}
  void u(std::string_view name, std::uint32_t v) { block_[offset(name)] = v; }
  void f(std::string_view name, float v) { block_[offset(name)] = std::bit_cast<std::uint32_t>(v); }
  void fs(std::string_view name, std::span<const float> values) {
    const std::uint32_t at = offset(name);
    std::uint32_t words = 0;
    for (const Field& fd : kFields)
      if (fd.name == name) words = fd.words;
    base::require(values.size() <= words, base::format("finish block field {} is too short", name));
    for (std::size_t i = 0; i < values.size(); ++i) block_[at + i] = std::bit_cast<std::uint32_t>(values[i]);
  }

 private:
  std::array<std::uint32_t, kBlockWords>& block_;
};

std::array<float, 9> flat(const color::Mat3F& m) {
  return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}

}  // namespace

const std::array<Field, kFieldCount>& fields() { return kFields; }

std::uint32_t offset(std::string_view name) {
  std::uint32_t at = 0;
  for (const Field& f : kFields) {
    if (f.name == name) return at;
    at += f.words;
  }
  base::require(false, base::format("no finish block field {}", name));
  return 0;
}

std::string constants_text() {
  std::string out;
  std::uint32_t at = 0;
  for (const Field& f : kFields) {
    out += base::format("const uint F_{} = {}u;\n", f.name, at);
    at += f.words;
  }
  return out;
}

FinishBlock finish_block(const pipeline::finish::FinishParams& p, std::uint64_t width, std::uint64_t height,
                         std::span<const pipeline::finish::MaskTerms> terms, std::uint32_t masks,
                         const Presence& presence) {
  namespace fin = pipeline::finish;
  FinishBlock out;
  std::vector<float>& aux = out.aux;
  // The kernel reads the chroma curve right after TONE_N table entries: a
  // table of another length is cut or padded with its last value.
  const std::size_t tone_n = pipeline::tone::TONE_N;
  aux.reserve(tone_n + pipeline::tone::CHROMA_N + fin::SRGB_N + 1 + 3 * fin::CURVE_N + fin::MASK_TERMS * masks);
  for (std::size_t i = 0; i < tone_n; ++i) {
    const auto& t = p.tone.table;
    aux.push_back(t.empty() ? 0.0f : t[std::min(i, t.size() - 1)]);
  }
  aux.insert(aux.end(), p.tone.chroma.begin(), p.tone.chroma.end());
  const auto srgb_off = static_cast<std::uint32_t>(aux.size());
  const auto& srgb = fin::srgb_lut();
  aux.insert(aux.end(), srgb.begin(), srgb.end());
  const auto curve_off = static_cast<std::uint32_t>(aux.size());
  if (p.curves.tables) {
    for (const auto& table : *p.curves.tables) {
      for (std::size_t i = 0; i < fin::CURVE_N; ++i) {
        const auto& v = table.values;
        aux.push_back(v.empty() ? 0.0f : v[std::min(i, v.size() - 1)]);
      }
    }
  }
  const auto mask_off = static_cast<std::uint32_t>(aux.size());
  const std::uint32_t nmask = std::min<std::uint32_t>(masks, static_cast<std::uint32_t>(terms.size()));
  for (std::uint32_t m = 0; m < nmask; ++m) aux.insert(aux.end(), terms[m].begin(), terms[m].end());

  Writer w(out.block);
  w.u("W", u32_of(width));
  w.u("H", u32_of(height));
  w.u("NMASK", nmask);
  w.u("MASK_OFF", mask_off);
  w.u("SRGB_OFF", srgb_off);
  w.u("CURVE_OFF", curve_off);
  w.u("CURVES", p.curves.tables ? 1 : 0);
  w.f("REFINE_SAT", p.curves.refine_saturation);
  w.f("GAIN", p.exposure.gain);
  w.f("EV", p.exposure.ev);
  w.f("AIR", p.dehaze.airlight);
  w.f("AIR_PRE", p.dehaze.prepared_airlight);
  w.f("HL", p.log_tone.highlights);
  w.f("SH", p.log_tone.shadows);
  w.f("CLAR", p.log_tone.clarity);
  w.f("TEX", p.log_tone.texture);
  w.f("DEHAZE", p.dehaze.amount);
  w.f("SHARPEN", p.log_tone.sharpen);
  w.f("SHARPEN_MASK", p.log_tone.sharpen_masking);
  w.u("HAS_CLAR", presence.clarity ? 1 : 0);
  w.u("HAS_TEX", presence.texture ? 1 : 0);
  w.u("HAS_DARK", presence.dehaze ? 1 : 0);
  w.u("HAS_CHROMA", presence.chroma ? 1 : 0);

  const auto& ops = p.color_ops;
  w.u("OPS_IDENTITY", ops.neutral() ? 1 : 0);
  w.f("VIBRANCE", ops.vibrance);
  w.f("SATURATION", ops.saturation);
  w.u("MIXER", ops.mixer_on ? 1 : 0);
  w.fs("MIX_HUE", ops.mix_hue);
  w.fs("MIX_SAT", ops.mix_sat);
  w.fs("MIX_LUM", ops.mix_lum);
  const std::size_t npc = std::min<std::size_t>(ops.points.size(), 8);
  w.u("NPC", static_cast<std::uint32_t>(npc));
  std::vector<float> pc;
  for (std::size_t k = 0; k < npc; ++k) {
    const auto& s = ops.points[k];
    pc.insert(pc.end(), {s.sample_l, s.sample_c, s.sample_h, s.hue_shift, s.sat_shift, s.lum_shift, s.variance_k,
                         s.hue_width, s.chroma_width, s.lum_width});
  }
  w.fs("PC", pc);
  if (ops.bw_weights) {
    w.u("BW", 1);
    w.fs("BW_MIX", *ops.bw_weights);
  }
  if (ops.grading) {
    w.u("GRADING", 1);
    std::vector<float> wheels;
    for (const auto& wh : ops.grading->wheels) wheels.insert(wheels.end(), {wh.da, wh.db, wh.dl});
    w.fs("WHEELS", wheels);
    w.f("BLENDING", ops.grading->blending);
    w.f("BALANCE", ops.grading->balance);
  }
  w.f("SKIN", ops.skin_hue);
  w.fs("BANDH", pipeline::colorops::band_hues());

  const auto& vg = p.vignette;
  if (vg.style != 255) {
    w.u("VIG", 1);
    w.f("VIG_AMOUNT", vg.amount);
    w.f("VIG_START", vg.start);
    w.f("VIG_WIDTH", vg.width);
    w.f("VIG_ASPECT_MIX", vg.aspect_mix);
    w.f("VIG_POWER", vg.power);
    w.f("VIG_HL", vg.highlights);
    // Settings order: highlight priority, colour priority, paint overlay.
    w.u("VIG_STYLE", vg.style == 0 ? 1u : vg.style == 1 ? 0u : 2u);
    w.fs("VIG_VIEW", vg.view);
  }
  if (p.calibration.matrix) {
    w.u("CALIB", 1);
    w.fs("CALIB_M", flat(*p.calibration.matrix));
  }
  w.f("SHADOW_TINT", p.calibration.shadow_tint);
  w.fs("OUT_M", flat(p.output.from_working));
  w.fs("OUT_Y", p.output.luma);
  w.u("OUT_TRC", static_cast<std::uint32_t>(p.output.trc.kind));
  w.f("OUT_GAMMA", p.output.trc.kind == pipeline::output::OutputTrc::Kind::Gamma ? p.output.trc.exponent : 1.0f);
  if (p.grain) {
    const auto& g = *p.grain;
    const auto& a = p.grain_anchor;
    w.u("GRAIN", 1);
    w.f("GRAIN_AMT", g.amount);
    w.f("GRAIN_ROUGH", g.roughness);
    w.u("GRAIN_SEED", g.seed);
    // As the processor does: the scale length over the cell size in double.
    w.f("GRAIN_SC", static_cast<float>(a.scale / static_cast<double>(g.size)));
    const double big = std::max(a.frame_size[0], a.frame_size[1]);
    const double kx = a.frame_size[0] / big, ky = a.frame_size[1] / big;
    const auto& t = a.to_frame;
    const std::array<float, 6> aff = {static_cast<float>(t.a * kx), static_cast<float>(t.b * ky),
                                      static_cast<float>(t.c * kx), static_cast<float>(t.d * ky),
                                      static_cast<float>(t.e * kx), static_cast<float>(t.f * ky)};
    w.fs("GRAIN_AFF", aff);
  }
  return out;
}

}  // namespace osprane::gpu::params
