#include "preview/pool.h"

namespace osprane::preview::pool_detail {

std::string short_duration(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return base::format("{}s", ms / 1000);
  if (ms < 1000) return base::format("{}ms", ms);
  return base::format("{}s", static_cast<double>(ms) / 1000.0);
}

std::string current_exception_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? text : "unknown panic";
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace osprane::preview::pool_detail
