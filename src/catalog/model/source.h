// Where a photo's pixels come from: a file by its path, or a built-in demo
// scene by its number. JSON: {"type":"file","path":...} or
// {"type":"demo","scene":N}, the tag at any position when read.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "json/declare.h"

namespace osprane::catalog::model {

struct FileSource {
  std::string path;
  friend bool operator==(const FileSource&, const FileSource&) = default;
};

struct DemoSource {
  std::uint32_t scene = 0;
  friend bool operator==(const DemoSource&, const DemoSource&) = default;
};

struct Source : std::variant<FileSource, DemoSource> {
  using variant::variant;
  static Source file(std::string path) { return FileSource{std::move(path)}; }
  static Source demo(std::uint32_t scene) { return DemoSource{scene}; }
  // The file path; nothing for a demo scene.
  const std::string* path() const {
    const auto* f = std::get_if<FileSource>(this);
    return f ? &f->path : nullptr;
  }
};

}  // namespace osprane::catalog::model

OSPRANE_JSON_DECLARE(osprane::catalog::model::FileSource);
OSPRANE_JSON_DECLARE(osprane::catalog::model::DemoSource);
OSPRANE_JSON_DECLARE(osprane::catalog::model::Source);
