// Smooth hole filling: every hole pixel ends close to the mean of its four
// neighbours (a discrete Laplace membrane), the smoothest surface that meets
// the known pixels around the hole. Solved channel by channel, coarse to
// fine, with successive over-relaxation.
//
// Images are width × height pixels of `channels` interleaved floats, rows
// top to bottom; a mask holds one byte per pixel, non-zero marking a hole
// pixel whose value is to be made. Known pixels are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace osprane::inpaint::membrane {

// Deepest level of the coarse-to-fine recursion.
inline constexpr std::uint32_t kMaxDepth = 16;

// The pixels with every hole filled; a copy of the input when the sizes do
// not agree (width × height overflowing, a mask of another length, or
// pixels that are not mask length × channels). A plane without known
// pixels keeps 0 in its hole.
std::vector<float> membrane_fill(std::size_t width, std::size_t height, std::size_t channels,
                                 std::span<const float> pixels, std::span<const std::uint8_t> mask);

// Fills the hole pixels of one plane in place, coarse to fine from `depth`.
void solve_rec(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask, std::span<float> plane,
               std::uint32_t depth);

// Gauss–Seidel over-relaxation of the hole pixels of one plane, until a
// sweep changes no pixel by 0.00002 or more, or after max_sweeps sweeps.
void sor(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask, std::span<float> plane,
         float omega, std::uint32_t max_sweeps);

}  // namespace osprane::inpaint::membrane
