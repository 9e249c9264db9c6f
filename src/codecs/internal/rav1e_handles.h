// Owning handles of the rav1e objects, shared by the video encoder and the
// HDR AVIF writer.
#pragma once

#include <rav1e/rav1e.h>

#include <memory>

namespace osprane::codecs {

struct Rav1eConfigFree {
  void operator()(RaConfig* cfg) const { rav1e_config_unref(cfg); }
};
struct Rav1eContextFree {
  void operator()(RaContext* ctx) const { rav1e_context_unref(ctx); }
};
struct Rav1eFrameFree {
  void operator()(RaFrame* frame) const { rav1e_frame_unref(frame); }
};
struct Rav1ePacketFree {
  void operator()(RaPacket* packet) const { rav1e_packet_unref(packet); }
};
struct Rav1eDataFree {
  void operator()(RaData* data) const { rav1e_data_unref(data); }
};

using Rav1eConfig = std::unique_ptr<RaConfig, Rav1eConfigFree>;
using Rav1eContext = std::unique_ptr<RaContext, Rav1eContextFree>;
using Rav1eFrame = std::unique_ptr<RaFrame, Rav1eFrameFree>;
using Rav1ePacket = std::unique_ptr<RaPacket, Rav1ePacketFree>;
using Rav1eData = std::unique_ptr<RaData, Rav1eDataFree>;

}  // namespace osprane::codecs
