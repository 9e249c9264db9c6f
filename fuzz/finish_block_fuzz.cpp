// The finish kernel's parameter block from arbitrary develop settings: the
// block is always 214 words, the aux offsets are the running lengths of its
// tables, at most eight point colours are packed and every word count
// matches what the kernel reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "develop/settings.h"
#include "gpu/params.h"
#include "pipeline/finish.h"
#include "pipeline/geometry.h"

using namespace osprane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto settings = develop::settings::DevelopSettings::read_json_text(text);
  if (!settings) return 0;
  const develop::settings::SettingsView view = settings->effective();
  const develop::settings::DevelopSettings& s = *view;
  const std::size_t w = 24, h = 16;
  const auto frame = pipeline::geometry::Frame::with_lens(w, h, s, true, nullptr);
  pipeline::SourceInfo info;
  info.is_raw = (flags & 1) != 0;
  const auto space = pipeline::output::ALL_OUTPUT_SPACES[(flags >> 1) % pipeline::output::ALL_OUTPUT_SPACES.size()];
  const auto fp = pipeline::finish::FinishParams::make(s, frame, info, w, h, 24.0, 0.5f, space);
  std::vector<pipeline::finish::MaskTerms> terms;
  for (const auto& m : s.masks)
    if (m.visible && !m.components.empty()) terms.push_back(pipeline::finish::mask_terms(m.adjust));
  const gpu::params::Presence presence{(flags & 8) != 0, (flags & 16) != 0, (flags & 32) != 0, (flags & 64) != 0};
  const auto nmask = static_cast<std::uint32_t>(terms.size());
  const gpu::params::FinishBlock b = gpu::params::finish_block(fp, w, h, terms, nmask, presence);
  using gpu::params::offset;
  const auto at = [&](std::string_view name) { return b.block[offset(name)]; };
  const std::uint32_t curves = at("CURVES");
  if (b.block.size() != 214 || at("SRGB_OFF") != 4104 || at("CURVE_OFF") != 8201) __builtin_trap();
  if (at("MASK_OFF") != 8201 + (curves ? 3072u : 0u)) __builtin_trap();
  if (b.aux.size() != at("MASK_OFF") + 21ull * at("NMASK") || at("NMASK") != nmask) __builtin_trap();
  if (at("NPC") > 8 || at("W") != w || at("H") != h || at("Y0") != 0) __builtin_trap();
  if (at("OUT_TRC") > 2 || at("VIG_STYLE") > 2) __builtin_trap();
  return 0;
}
