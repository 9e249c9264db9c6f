// The finish kernel's parameters: a constant block of 214 words (the
// dispatch's parameter words) and a float list `aux` (tone table, chroma
// curve, sRGB table, channel curves, mask terms), both built from the
// processor's finish parameters. One table of named fields fixes every
// position: the block writer looks fields up in it and the kernel library
// prints it as the `F_` constants the kernel reads, so the two cannot
// disagree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/finish.h"

namespace osprane::gpu::params {

struct Field {
  std::string_view name;
  std::uint32_t words = 1;
};

inline constexpr std::size_t kFieldCount = 63;
inline constexpr std::size_t kBlockWords = 214;

// The fields in block order.
const std::array<Field, kFieldCount>& fields();
// A field's word offset: the sum of the counts before it. An unknown name is
// a contract failure.
std::uint32_t offset(std::string_view name);
// "const uint F_W = 0u;" and so on, one line per field.
std::string constants_text();

// Which planes the finish dispatch binds.
struct Presence {
  bool clarity = false;
  bool texture = false;
  bool dehaze = false;
  bool chroma = false;  // blurred chromaticity behind the mask planes
};

struct FinishBlock {
  std::array<std::uint32_t, kBlockWords> block{};
  std::vector<float> aux;
};

// `terms` holds one row per mask; `masks` is the number of mask planes
// bound (rows beyond it are not copied).
FinishBlock finish_block(const pipeline::finish::FinishParams& p, std::uint64_t width, std::uint64_t height,
                         std::span<const pipeline::finish::MaskTerms> terms, std::uint32_t masks,
                         const Presence& presence);

}  // namespace osprane::gpu::params
