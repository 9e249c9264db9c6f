// Sessions holding the generated demo library.
#include "engine/demo.h"
#include "engine/session.h"

namespace osprane::engine {

void Session::load_demo() { demo::load(catalog); }

Session Session::with_demo() {
  Session session;
  session.load_demo();
  return session;
}

}  // namespace osprane::engine
