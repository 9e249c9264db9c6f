// A small compute interface over Vulkan shaped like WebGPU: instances,
// ranked adapters, devices with limits, zero-filled storage buffers, bind
// groups, compute pipelines from SPIR-V, command encoders, one queue with a
// fence per submission, buffer mapping for reading, per-thread error scopes
// and uncaptured-error and device-lost notifications.
//
// What WebGPU checks and Vulkan leaves undefined is checked here, before any
// work reaches the driver: sizes against the device's limits, copy ranges,
// buffer usages, binding counts and workgroup counts. A failed check raises
// a validation error and the object or command becomes a no-op. Every
// dispatch, copy and clear is followed by a full barrier, so commands run as
// if one after the other. Only this folder includes the Vulkan headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::gpu::vk {

// Adapter kinds in ranking order: the first present is the one asked for.
enum class DeviceType : std::uint8_t { DiscreteGpu, IntegratedGpu, VirtualGpu, Cpu, Other };

std::string_view device_type_name(DeviceType type);

struct AdapterInfo {
  std::string name;
  std::string backend = "Vulkan";
  DeviceType type = DeviceType::Other;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  std::string driver;
  std::string driver_info;
};

struct Limits {
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint64_t max_storage_buffer_binding_size = 0;
  std::uint64_t max_buffer_size = 0;
  std::uint32_t max_compute_workgroups_per_dimension = 0;
};

enum class ErrorFilter : std::uint8_t { OutOfMemory, Validation, Internal };

struct Error {
  ErrorFilter kind = ErrorFilter::Internal;
  std::string message;
};

// Buffer usage bits.
namespace usage {
inline constexpr std::uint32_t kMapRead = 1u << 0;
inline constexpr std::uint32_t kCopySrc = 1u << 2;
inline constexpr std::uint32_t kCopyDst = 1u << 3;
inline constexpr std::uint32_t kStorage = 1u << 7;
}  // namespace usage

struct InstanceFlags {
  bool validate_indirect_dispatch = false;
};

struct InstanceState;
struct AdapterState;
struct DeviceState;
struct BufferState;
struct LayoutState;
struct PipelineState;
struct BindGroupState;
struct EncoderState;

class Device;

class Adapter {
 public:
  const AdapterInfo& info() const;
  const Limits& limits() const;
  // A device with one compute queue, robust buffer access when offered and
  // `required` as its limits; limits above the adapter's fail.
  std::expected<Device, std::string> request_device(std::string_view label, const Limits& required) const;

 private:
  friend class Instance;
  std::shared_ptr<AdapterState> state_;
};

class Instance {
 public:
  static std::expected<Instance, std::string> create(InstanceFlags flags);
  // Every adapter that offers compute, best first (discrete, integrated,
  // virtual, processor, other; the driver's order among equals).
  std::vector<Adapter> adapters() const;
  // The best adapter, the way a high-performance request picks one.
  std::expected<Adapter, std::string> request_adapter() const;

 private:
  std::shared_ptr<InstanceState> state_;
};

class Buffer {
 public:
  Buffer() = default;
  bool valid() const;
  std::uint64_t size() const;
  std::uint32_t usage() const;
  const std::string& label() const;
  // True when no submitted work that uses the buffer is still running.
  bool idle() const;
  // Calls `done` from a later Device::poll once the work using the buffer
  // has finished; the buffer's bytes are then readable with mapped().
  void map_async(std::function<void(std::expected<void, std::string>)> done) const;
  // The mapped bytes of a mapped read buffer (empty otherwise).
  std::span<const std::byte> mapped() const;
  void unmap() const;
  // Identity for tests and pools.
  const void* id() const { return state_.get(); }

 private:
  friend class Device;
  friend class CommandEncoder;
  std::shared_ptr<BufferState> state_;
};

// Binding 0..count-1, all storage buffers visible to compute.
class BindGroupLayout {
 public:
  bool valid() const;
  std::uint32_t count() const;

 private:
  friend class Device;
  friend class CommandEncoder;
  std::shared_ptr<LayoutState> state_;
};

class ComputePipeline {
 public:
  bool valid() const;

 private:
  friend class Device;
  friend class CommandEncoder;
  std::shared_ptr<PipelineState> state_;
};

class BindGroup {
 public:
  bool valid() const;

 private:
  friend class Device;
  friend class CommandEncoder;
  std::shared_ptr<BindGroupState> state_;
};

class CommandBuffer {
 public:
  bool valid() const;

 private:
  friend class Device;
  friend class CommandEncoder;
  std::shared_ptr<EncoderState> state_;
};

class CommandEncoder {
 public:
  CommandEncoder() = default;
  bool valid() const;
  void dispatch(const ComputePipeline& pipeline, const BindGroup& group, std::uint32_t x, std::uint32_t y, std::uint32_t z);
  void copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst, std::uint64_t dst_offset,
                             std::uint64_t size);
  void clear_buffer(const Buffer& buffer, std::uint64_t offset, std::uint64_t size);
  CommandBuffer finish();

 private:
  friend class Device;
  std::shared_ptr<EncoderState> state_;
};

using SubmissionIndex = std::uint64_t;

class Device {
 public:
  Device() = default;
  const Limits& limits() const;
  const AdapterInfo& adapter_info() const;

  Buffer create_buffer(std::string_view label, std::uint64_t size, std::uint32_t usage) const;
  Buffer create_buffer_init(std::string_view label, std::span<const std::uint32_t> words, std::uint32_t usage) const;
  BindGroupLayout create_bind_group_layout(std::uint32_t count) const;
  // From SPIR-V words with entry point "main".
  ComputePipeline create_compute_pipeline(std::string_view label, const BindGroupLayout& layout,
                                          std::span<const std::uint32_t> spirv) const;
  BindGroup create_bind_group(const BindGroupLayout& layout, std::span<const Buffer> buffers) const;
  CommandEncoder create_command_encoder() const;

  SubmissionIndex submit(std::span<CommandBuffer> buffers) const;
  // Retires finished submissions and runs due mapping callbacks. With `wait`,
  // first waits up to `timeout` for every submission so far.
  std::expected<void, std::string> poll(bool wait, std::chrono::milliseconds timeout) const;

  void push_error_scope(ErrorFilter filter) const;
  // Pops this thread's innermost scope; an empty stack is a validation error
  // and gives nothing.
  std::optional<Error> pop_error_scope() const;

  void set_uncaptured_error_callback(std::function<void(const Error&)> callback) const;
  // reason is "Unknown" or "Destroyed"; called at most once.
  void set_device_lost_callback(std::function<void(std::string_view reason, std::string_view message)> callback) const;
  bool lost() const;
  // Behaves from now on as if the driver had reported the device lost.
  void lose_for_testing() const;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Adapter;
  Buffer make_buffer(std::string_view label, std::uint64_t size, std::uint32_t usage, bool host_written) const;
  std::shared_ptr<DeviceState> state_;
};

// GLSL 450 compute source to SPIR-V for Vulkan 1.1; the error is the
// compiler's log.
std::expected<std::vector<std::uint32_t>, std::string> compile_glsl(std::string_view source);

}  // namespace osprane::gpu::vk
