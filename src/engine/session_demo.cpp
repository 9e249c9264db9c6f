// Sessions holding the generated demo library.
#include "engine/session.h"

#if __has_include("engine/demo.h")
#include "engine/demo.h"
#define OSPRANE_ENGINE_HAS_DEMO 1
#endif

namespace osprane::engine {

void Session::load_demo() {
#ifdef OSPRANE_ENGINE_HAS_DEMO
  demo::load(*this);
#endif
}

Session Session::with_demo() {
  Session session;
  session.load_demo();
  return session;
}

}  // namespace osprane::engine
