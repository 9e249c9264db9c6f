// The kernel library: GLSL 450 compute modules kept in the program as text,
// each a list of storage bindings after the parameter words `P` and its
// entry points. The context compiles every entry point once, its module's
// source preceded by the shared prelude of constants, the binding
// declarations and the shared header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::gpu::kernels {

struct Binding {
  std::string_view name;
  std::string_view type;  // "float" or "uint"
  bool writable = false;
};

struct EntryPoint {
  std::string_view name;
  std::uint32_t wx = 1;  // workgroup size
  std::uint32_t wy = 1;
};

struct Module {
  std::string_view name;
  std::string_view source;
  std::vector<Binding> bindings;  // after P, in binding order
  std::vector<EntryPoint> entries;
};

const std::vector<Module>& modules();

// The constants every module starts with.
std::string prelude();
// The shortest decimal text that reads back as the same float, always with
// a decimal point or an exponent ("-14.0", "0.55", "6.1035156e-05").
std::string float_text(float value);
// The whole GLSL text compiled for one entry point of a module.
std::string entry_source(const Module& module, const EntryPoint& entry);

}  // namespace osprane::gpu::kernels
