// The change-record reader: the text path and the parsed-content path must
// agree, and an accepted record must write and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/op.h"
#include "json/codec.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_text = osprane::catalog::Op::read_json(text);
  auto content = osprane::json::parse_content(text);
  if (content) {
    auto from_content = osprane::json::from_content<osprane::catalog::Op>(*content);
    if (from_content.has_value() != from_text.has_value()) std::abort();
    if (from_text && from_content->to_json() != from_text->to_json()) std::abort();
    auto tree = osprane::json::parse(text);
    if (tree) {
      auto from_tree = osprane::json::from_value<osprane::catalog::Op>(*tree);
      if (from_tree && from_text && from_tree->to_json() != from_text->to_json()) std::abort();
    }
  } else if (from_text) {
    std::abort();  // the text reader took what the parser refused
  }
  if (from_text) {
    const std::string written = from_text->to_json();
    auto again = osprane::catalog::Op::read_json(written);
    if (!again || again->to_json() != written) std::abort();
  }
  return 0;
}
