// The element and box builders of the WebM and MP4 writers (all numbers
// big-endian), shared by the video writers and the AVIF container, and the
// limits and error text the video encoder and writers share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/error.h"
#include "codecs/internal/be_bytes.h"

namespace osprane::codecs::video {

// The highest frame rate the encoder and the containers accept.
inline constexpr std::uint32_t kMaxFps = 240;

// A video failure: "video: " and the text.
inline Error video_failure(std::string_view text) { return Error::encode("video: " + std::string(text)); }

// An EBML ID's bytes with leading zero bytes dropped.
ByteVec ebml_id(std::uint32_t id);
// An EBML element: ID, payload length as a variable-size integer (the
// fewest bytes that do not make the length all ones), payload.
ByteVec el(std::uint32_t id, std::span<const std::uint8_t> payload);
// An element holding the value's big-endian bytes without leading zeros
// (at least one byte).
ByteVec el_uint(std::uint32_t id, std::uint64_t value);
// Appends an element holding the fewest two's-complement bytes that keep
// the value's sign.
void el_int_into(ByteVec& out, std::uint32_t id, std::int64_t value);
// An element holding the 8-byte IEEE double.
ByteVec el_float(std::uint32_t id, double value);
// The variable-size integer of an EBML element length.
ByteVec ebml_size(std::uint64_t length);

// An ISO base media box: 32-bit size, four-character type, payload; a
// payload of 2^32 - 8 bytes or more is "video: box too large".
Result<ByteVec> mp4_box(std::string_view type, std::span<const std::uint8_t> payload);
// A full box: version byte and 24-bit flags before the payload.
Result<ByteVec> full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
                         std::span<const std::uint8_t> payload);
// The 36-byte unity transformation matrix of `mvhd` and `tkhd`.
void put_matrix(ByteVec& out);

}  // namespace osprane::codecs::video
