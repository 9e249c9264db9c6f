#include "heif/vui.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace osprane::heif::vui {
namespace {

// Writes an SPS bit by bit, most significant first.
class SpsWriter {
 public:
  void bits(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
  }
  void bit(unsigned b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  void ue(std::uint32_t value) {
    const std::uint64_t v = std::uint64_t{value} + 1;
    unsigned length = 0;
    while ((v >> length) > 1) ++length;
    bits(0, length);
    bits(static_cast<std::uint32_t>(v), length + 1);
  }
  // The NAL unit: header, payload, stop bit.
  std::vector<std::uint8_t> unit() const {
    std::vector<std::uint8_t> out = {0x42, 0x01};
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

struct Vui {
  bool present = true;
  std::optional<std::uint8_t> aspect_idc = std::nullopt;
  bool signal_type = true;
  bool full_range = false;
  std::optional<std::array<std::uint8_t, 3>> colour = std::nullopt;
};

Vui with_colour(std::array<std::uint8_t, 3> colour, bool full_range = false) {
  Vui v;
  v.colour = colour;
  v.full_range = full_range;
  return v;
}

// An SPS of a 64 × 48 4:2:0 picture up to its VUI.
std::vector<std::uint8_t> sps(const Vui& vui, unsigned sub_layers_minus1 = 0, bool sub_layer_flags = false) {
  SpsWriter w;
  w.bits(0, 4);
  w.bits(sub_layers_minus1, 3);
  w.bit(1);
  w.bits(0x01600000, 32);  // general profile space, tier, idc, compatibility flags
  w.bits(0, 32);
  w.bits(0, 24);
  w.bits(93, 8);  // general_level_idc
  if (sub_layers_minus1 > 0) {
    for (unsigned i = 0; i < 8; ++i) w.bits(i < sub_layers_minus1 && sub_layer_flags ? 3 : 0, 2);
    for (unsigned i = 0; i < sub_layers_minus1; ++i)
      if (sub_layer_flags) {
        w.bits(0, 32), w.bits(0, 32), w.bits(0, 24);  // 88 bits of sub-layer profile
        w.bits(0x5A, 8);                              // sub-layer level
      }
  }
  w.ue(0);   // sps id
  w.ue(1);   // 4:2:0
  w.ue(64);  // width
  w.ue(48);  // height
  w.bit(0);  // no conformance window
  w.ue(0), w.ue(0);
  w.ue(4);   // log2_max_pic_order_cnt_lsb_minus4
  w.bit(1);  // ordering info for every sub-layer
  for (unsigned i = 0; i <= sub_layers_minus1; ++i) w.ue(1), w.ue(0), w.ue(0);
  for (int i = 0; i < 6; ++i) w.ue(i % 3);
  w.bit(0);           // no scaling list
  w.bits(0, 2);       // amp, sao
  w.bit(0);           // no pcm
  w.ue(2);            // two short-term reference sets
  w.ue(1), w.ue(0);   // set 0: one negative picture
  w.ue(0), w.bit(1);
  w.bit(1);           // set 1: predicted from set 0
  w.bit(0), w.ue(0);
  w.bit(1), w.bit(0), w.bit(1);  // j = 0 used; j = 1 unused, use_delta set
  w.bit(0);           // no long-term pictures
  w.bits(0, 2);
  w.bit(vui.present);
  if (vui.present) {
    w.bit(vui.aspect_idc.has_value());
    if (vui.aspect_idc) {
      w.bits(*vui.aspect_idc, 8);
      if (*vui.aspect_idc == 255) w.bits(0xFFFFFFFF, 32);
    }
    w.bit(0);  // overscan
    w.bit(vui.signal_type);
    if (vui.signal_type) {
      w.bits(5, 3);
      w.bit(vui.full_range);
      w.bit(vui.colour.has_value());
      if (vui.colour)
        for (const auto v : *vui.colour) w.bits(v, 8);
    }
  }
  w.bits(0, 8);
  w.bit(1);  // trailing bits
  return w.unit();
}

std::optional<Signal> signal_of(const std::vector<std::uint8_t>& unit) {
  const std::vector<io::Bytes> units = {unit};
  return signal(units);
}

TEST(VuiSignal, WhatTheSequenceParameterSetStates) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> unit;
    std::optional<Signal> want;
  };
  const std::array<std::uint8_t, 3> bt709 = {1, 1, 1};
  const Case cases[] = {
      {"no VUI", sps(Vui{false}), Signal{0, 2, 2, 2}},
      {"VUI without signal type", sps(Vui{true, std::nullopt, false}), Signal{0, 2, 2, 2}},
      {"signal type without colour", sps(Vui{true, std::nullopt, true, true}), Signal{1, 2, 2, 2}},
      {"BT.709 full range", sps(with_colour(bt709, true)), Signal{1, 1, 1, 1}},
      {"extended sample aspect ratio", sps(Vui{true, 255, true, false, std::array<std::uint8_t, 3>{9, 16, 9}}),
       Signal{0, 9, 16, 9}},
      {"two sub-layers with profiles and levels", sps(with_colour(bt709), 2, true), Signal{0, 1, 1, 1}},
      {"sub-layers without flags", sps(with_colour(bt709), 3, false), Signal{0, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signal_of(c.unit), c.want);
    const std::vector<io::Bytes> units = {c.unit};
    const auto size = picture_size(units);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 64u);
    EXPECT_EQ(size->height, 48u);
  }
}

TEST(VuiSignal, NoResultWithoutAUsableSps) {
  const std::vector<std::uint8_t> vps = {0x40, 0x01, 0x0C, 0x01};
  const std::vector<std::uint8_t> pps = {0x44, 0x01, 0xC1, 0x73};
  EXPECT_EQ(signal(std::vector<io::Bytes>{}), std::nullopt);
  EXPECT_EQ(signal(std::vector<io::Bytes>{vps, pps}), std::nullopt);
  EXPECT_EQ(signal_of({0x42, 0x01}), std::nullopt);
  // Cut inside the short-term reference picture sets.
  auto whole = sps(with_colour({1, 1, 1}));
  whole.resize(22);
  EXPECT_EQ(signal_of(whole), std::nullopt);
  // Seven sub-layers minus one is out of range.
  auto seven = sps(Vui{});
  seven[2] |= 0x0E;
  EXPECT_EQ(signal_of(seven), std::nullopt);
}

TEST(VuiSignal, EmulationPreventionBytes) {
  EXPECT_EQ(unescape(std::vector<std::uint8_t>{0x42, 0x01, 0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0x00, 0x00, 0x03}),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00}));
}

TEST(VuiBits, ExpGolombCodes) {
  const std::vector<std::uint8_t> data = {0b1'010'011'0, 0b0100'0000};
  Bits bits(data);
  EXPECT_EQ(bits.ue(), 0u);
  EXPECT_EQ(bits.ue(), 1u);
  EXPECT_EQ(bits.ue(), 2u);
  EXPECT_EQ(bits.ue(), 3u);
  const std::vector<std::uint8_t> zeros(6, 0);
  Bits long_code(zeros);
  EXPECT_EQ(long_code.ue(), std::nullopt);
  EXPECT_EQ(long_code.position(), 0u);
}

}  // namespace
}  // namespace osprane::heif::vui
