// osprane-cli: the engine without a window. Opens a library folder (or an
// in-memory demo library), then answers one JSON request per line on
// standard input with one JSON reply per line on standard output. End of
// input or SIGTERM closes the library.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "engine/driver.h"
#include "engine/session.h"
#include "engine/wire.h"
#include "json/value.h"

namespace {

volatile std::sig_atomic_t terminated = 0;

void on_terminate(int) { terminated = 1; }

constexpr const char* kUsage =
    "usage: osprane-cli (--library DIR [--seed-demo] | --memory)\n"
    "  --library DIR  open (or create) the library folder DIR\n"
    "  --seed-demo    fill a newly created library with the demo photos\n"
    "  --memory       an in-memory demo library; nothing is saved\n"
    "Requests: one JSON object per line on stdin, {\"id\":…,\"method\":\"engine.execute\",\n"
    "\"params\":{\"command\":ID,\"params\":{…}}} or {\"method\":\"engine.commands\"}.\n";

void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void show_warnings(const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using osprane::engine::Session;
  std::optional<std::string> library;
  bool memory = false;
  bool seed_demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--library" && i + 1 < argc) library = argv[++i];
    else if (arg == "--memory") memory = true;
    else if (arg == "--seed-demo") seed_demo = true;
    else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (memory == library.has_value()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  struct sigaction action{};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked read returns at once
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Session session = memory ? Session::with_system_clock(Session::with_demo())
                           : Session::with_system_clock(Session::with_fs(Session()));
  session = Session::with_default_sam3_model(std::move(session));
  if (library) {
    auto opened = session.open_library(*library, seed_demo);
    if (!opened) {
      write_line(osprane::engine::wire::protocol_error_reply(opened.error().display()));
      return 3;
    }
  }
  show_warnings(osprane::engine::driver::frame_duties(session));

  // SIGTERM ends a blocked read: the stream then counts as ended.
  osprane::engine::wire::LineReader reader([](char* buffer, std::size_t size, std::string* error) -> ssize_t {
    while (true) {
      if (terminated) return 0;
      ssize_t n = ::read(STDIN_FILENO, buffer, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return -1;
    }
  });
  auto handle = [&](osprane::engine::wire::Request& request) {
    auto outcome = osprane::engine::driver::handle_request(session, request);
    show_warnings(osprane::engine::driver::frame_duties(session));
    return outcome;
  };
  auto write = [](std::string_view line) {
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  const auto ended = osprane::engine::wire::serve(reader, handle, write);
  const int status = ended == osprane::engine::wire::Ended::ProtocolError ? 2 : 0;
  auto closed = session.close_library();
  if (!closed) {
    std::fprintf(stderr, "error: %s\n", closed.error().display().c_str());
    return 1;
  }
  return status;
}
