// The OBU walk and sample stripping on arbitrary packets, and the MP4 and
// WebM writers driven by a sample stream the fuzz bytes describe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/video.h"

using namespace osprane::codecs::video;

namespace {

void check_obus(std::span<const std::uint8_t> packet) {
  auto list = obus(packet);
  if (list) {
    // The OBUs tile the packet without gaps.
    std::size_t at = 0;
    for (const Obu& o : *list) {
      if (o.start != at || o.end <= o.start || o.end > packet.size()) __builtin_trap();
      at = o.end;
    }
    if (at != packet.size()) __builtin_trap();
  }
  auto data = to_sample_data(packet);
  if (data.has_value() != list.has_value()) __builtin_trap();
  if (data && data->bytes.size() > packet.size()) __builtin_trap();
}

// Each sample: a control byte (bit 0 key frame, bits 1-7 duration), a
// length byte, then that many data bytes.
void drive_writer(Container container, std::span<const std::uint8_t> bytes, std::uint32_t fps) {
  auto writer = VideoWriter::create(std::make_unique<MemorySink>(), container, 64, 48, fps);
  if (!writer) return;
  writer->set_config(av1_config(std::vector<std::uint8_t>{0x0A, 0x00}));
  while (bytes.size() >= 2) {
    const std::uint8_t control = bytes[0];
    const std::size_t length = std::min<std::size_t>(bytes[1], bytes.size() - 2);
    Sample s;
    s.keyframe = control & 1;
    s.duration = control >> 1;
    s.data.assign(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    bytes = bytes.subspan(2 + length);
    if (!writer->add(s)) return;
  }
  (void)std::move(*writer).finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_obus(bytes);
  if (size > 1) {
    const std::uint32_t fps = 1 + bytes[0] % 240;
    drive_writer(Container::Mp4, bytes.subspan(1), fps);
    drive_writer(Container::Webm, bytes.subspan(1), fps);
  }
  return 0;
}
