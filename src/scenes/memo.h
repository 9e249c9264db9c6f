#pragma once
// A per-thread memo for the pure functions of a painter that many samples
// of a picture ask with the same inputs (a ridge or crest height depends on
// the column only, so every row asks it again). Direct-mapped: a slot keeps
// the last value computed for its exact inputs, and a hit returns the very
// value the computation gave, so pictures stay bit for bit the same.
//
// Reach one through thread_memo: memos are made on the heap by the threads
// that paint, so other threads of the program carry no share of them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace osprane::scenes {

template <std::size_t Slots>
struct FloatMemo {
  static_assert(std::has_single_bit(Slots));

  struct Slot {
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t tag;  // the third input plus one; 0 marks an empty slot
    float value;
  };
  Slot slots[Slots];

  // The value of compute() for the inputs (a, b, c), where c is below
  // 0xFFFFFFFF; compute must depend on nothing else.
  template <class Compute>
  float get(std::uint32_t a, std::uint32_t b, std::uint32_t c, Compute&& compute) {
    std::uint32_t const mixed = (a * 0x9E3779B1u) ^ (b * 0x85EBCA6Bu) ^ (c * 0xC2B2AE35u);
    Slot& slot = slots[(mixed ^ (mixed >> 16)) & (Slots - 1)];
    if (slot.tag != c + 1u || slot.a != a || slot.b != b) [[unlikely]]
      slot = {a, b, c + 1u, compute()};
    return slot.value;
  }
};

// The calling thread's own T, value-initialised (zeroed) on first use. Each
// memo needs a type of its own (a struct deriving from FloatMemo in the
// painter's file), or two painters would share one table.
template <class T>
T& thread_memo() {
  thread_local std::unique_ptr<T> memo;
  if (!memo) [[unlikely]]
    memo = std::make_unique<T>();
  return *memo;
}

}  // namespace osprane::scenes
