// The monitor profile under X11: the ICC profile a colour manager (colord,
// a desktop's display settings) publishes as the root window's _ICC_PROFILE
// property, per the X Color Management convention.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

#include "codecs/display.h"
#include "codecs/icc.h"

namespace osprane::codecs::display {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// An X error (a vanished window, a bad atom) must not end the program.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<std::vector<std::uint8_t>> monitor_profile_bytes() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return std::nullopt;
  const auto previous = XSetErrorHandler(&ignore_error);
  std::optional<std::vector<std::uint8_t>> out;
  const Atom atom = XInternAtom(display.get(), "_ICC_PROFILE", True);
  if (atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units; anything above the largest
    // accepted profile is refused without being read.
    const long max_units = static_cast<long>(icc::MAX_OUTPUT_PROFILE_BYTES / 4);
    const int status = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), atom, 0, max_units, False,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    if (status == Success && data && format == 8 && after == 0 && items > 0)
      out = std::vector<std::uint8_t>(data, data + items);
    if (data) XFree(data);
  }
  XSetErrorHandler(previous);
  return out;
}

}  // namespace osprane::codecs::display
