// glslang is built without RTTI: this file compiles with the sanitizers'
// vptr check off (see the component's CMakeLists.txt).
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>
#include <string>

#include "gpu/vk/vk.h"

namespace osprane::gpu::vk {

std::expected<std::vector<std::uint32_t>, std::string> compile_glsl(std::string_view source) {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
  const std::string text(source);
  const char* strings[] = {text.c_str()};
  const int lengths[] = {static_cast<int>(text.size())};
  glslang::TShader shader(EShLangCompute);
  shader.setStringsWithLengths(strings, lengths, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
    return std::unexpected(std::string(shader.getInfoLog()));
  }
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) return std::unexpected(std::string(program.getInfoLog()));
  std::vector<std::uint32_t> spirv;
  spv::SpvBuildLogger logger;
  glslang::SpvOptions options;
  options.disableOptimizer = true;
  glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), spirv, &logger, &options);
  const std::string log = logger.getAllMessages();
  if (spirv.empty()) return std::unexpected(log.empty() ? std::string("no SPIR-V generated") : log);
  return spirv;
}

}  // namespace osprane::gpu::vk
