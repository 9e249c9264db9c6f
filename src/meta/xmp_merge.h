// Merging the program's XMP packet into a sidecar that already exists:
// only the properties the program owns change; every other byte of the
// existing text stays as it was.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/xmp.h"

namespace osprane::meta::xmp_merge {

// Name patterns: a canonical qualified name, or a prefix ending in '*'.
struct MergePolicy {
  std::vector<std::string> owned;             // always the program's
  std::vector<std::string> owned_if_present;  // the program's when its packet carries them
  // Properties that only mean something together, such as the coordinates,
  // altitude and altitude reference of one position. When the packet
  // carries any member of a group, every member is the program's: those the
  // packet lacks are removed rather than left beside the new ones.
  std::vector<std::vector<std::string>> owned_together;

  // The policy of the library's sidecars.
  static MergePolicy sidecar();
};

bool matches(std::string_view pattern, std::string_view name);

// True for RDF and namespace syntax attributes (the reader's bookkeeping
// attributes).
bool is_meta_attr(std::string_view name);

struct Attr {
  std::string raw;    // as written
  std::string name;   // canonical
  std::string value;  // as written between the quotes
};
struct Prop {
  std::string name;
  std::size_t start = 0;
  std::size_t end = 0;
};
struct Desc {
  std::string raw_name;
  std::vector<Attr> attrs;
  std::vector<Prop> props;
  std::size_t start = 0;
  std::size_t tag_end = 0;
  std::size_t end = 0;
  bool empty = false;
};
struct Scan {
  std::optional<std::size_t> rdf_end;
  std::vector<Desc> descs;
};

// Where the descriptions of the first rdf:RDF element and their
// properties lie.
std::expected<Scan, xmp::XmpError> scan(std::string_view text);

// The existing sidecar with the owned properties replaced by the packet's.
std::expected<std::string, xmp::XmpError> merge_xmp(std::string_view existing, std::string_view packet,
                                                    const MergePolicy& policy);

}  // namespace osprane::meta::xmp_merge
