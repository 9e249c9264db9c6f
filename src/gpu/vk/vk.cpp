#include "gpu/vk/vk.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include "base/format.h"
#include <mutex>
#include <unordered_map>

#include "base/contract.h"

namespace osprane::gpu::vk {

std::string_view device_type_name(DeviceType type) {
  switch (type) {
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    case DeviceType::Other: return "Other";
  }
  return "Other";
}

namespace {

std::string result_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    default: return base::format("VkResult {}", static_cast<int>(r));
  }
}

bool out_of_memory(VkResult r) {
  return r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_POOL_MEMORY;
}

int type_rank(DeviceType t) { return static_cast<int>(t); }

DeviceType type_of(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    default: return DeviceType::Other;
  }
}

// Descriptor sets one descriptor pool of an encoder holds before it takes
// another.
constexpr std::uint32_t kSetsPerPool = 64;
constexpr std::uint32_t kMaxBindings = 16;

}  // namespace

struct InstanceState {
  VkInstance instance = VK_NULL_HANDLE;
  ~InstanceState() {
    if (instance) vkDestroyInstance(instance, nullptr);
  }
};

struct AdapterState {
  std::shared_ptr<InstanceState> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  AdapterInfo info;
  Limits limits;
  bool robust = false;
};

// What buffers and pipelines need to destroy themselves; kept apart from the
// device's submission records so that records may hold buffers.
struct Core {
  std::shared_ptr<InstanceState> instance;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  VkDeviceSize atom = 64;
  Limits limits;
  AdapterInfo info;
  std::uint32_t max_groups[3] = {0, 0, 0};
  std::atomic<std::uint64_t> completed{0};
  ~Core() {
    if (device) vkDestroyDevice(device, nullptr);
  }
};

struct BufferState {
  std::shared_ptr<Core> core;
  std::weak_ptr<DeviceState> owner;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  bool coherent = true;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  std::string label;
  std::atomic<std::uint64_t> last_use{0};
  bool map_requested = false;
  bool is_mapped = false;
  ~BufferState() {
    if (!core) return;
    if (buffer) vkDestroyBuffer(core->device, buffer, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
  }
};

struct LayoutState {
  std::shared_ptr<Core> core;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  std::uint32_t count = 0;
  ~LayoutState() {
    if (pipeline_layout) vkDestroyPipelineLayout(core->device, pipeline_layout, nullptr);
    if (set_layout) vkDestroyDescriptorSetLayout(core->device, set_layout, nullptr);
  }
};

struct PipelineState {
  std::shared_ptr<LayoutState> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::string label;
  ~PipelineState() {
    if (pipeline) vkDestroyPipeline(layout->core->device, pipeline, nullptr);
  }
};

struct BindGroupState {
  std::shared_ptr<LayoutState> layout;
  std::vector<std::shared_ptr<BufferState>> buffers;
};

struct EncoderState {
  DeviceState* owner = nullptr;
  std::shared_ptr<Core> core;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  std::vector<VkDescriptorPool> descriptor_pools;
  std::uint32_t sets_in_pool = kSetsPerPool;
  std::vector<std::shared_ptr<BufferState>> buffers;
  std::vector<std::shared_ptr<void>> keep;
  bool finished = false;
  bool submitted = false;
  bool broken = false;
  ~EncoderState() {
    for (VkDescriptorPool p : descriptor_pools) vkDestroyDescriptorPool(core->device, p, nullptr);
    if (pool) vkDestroyCommandPool(core->device, pool, nullptr);
  }
};

struct Scope {
  ErrorFilter filter;
  std::optional<Error> error;
};

struct Submission {
  std::uint64_t serial = 0;
  VkFence fence = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<EncoderState>> encoders;
};

struct PendingMap {
  std::shared_ptr<BufferState> buffer;
  std::function<void(std::expected<void, std::string>)> done;
};

struct DeviceState {
  std::shared_ptr<Core> core;
  std::mutex submit_mutex;
  std::uint64_t next_serial = 1;
  std::mutex records_mutex;
  std::deque<Submission> records;
  std::vector<PendingMap> maps;
  std::mutex callback_mutex;
  std::function<void(const Error&)> uncaptured;
  std::function<void(std::string_view, std::string_view)> lost_callback;
  std::atomic<bool> lost{false};
  std::atomic<bool> lost_notified{false};

  ~DeviceState() {
    if (!lost) vkDeviceWaitIdle(core->device);
    for (auto& s : records) vkDestroyFence(core->device, s.fence, nullptr);
  }

  void raise(ErrorFilter kind, std::string message);
  void notify_lost(std::string_view message) {
    lost = true;
    if (lost_notified.exchange(true)) return;
    std::function<void(std::string_view, std::string_view)> cb;
    {
      std::lock_guard lock(callback_mutex);
      cb = lost_callback;
    }
    if (cb) cb("Unknown", message);
  }
  void vk_failure(VkResult r, std::string_view what) {
    if (r == VK_ERROR_DEVICE_LOST) {
      notify_lost(base::format("{}: {}", what, result_text(r)));
      return;
    }
    raise(out_of_memory(r) ? ErrorFilter::OutOfMemory : ErrorFilter::Internal, base::format("{}: {}", what, result_text(r)));
  }
};

namespace {

// This thread's error scopes, per device.
thread_local std::unordered_map<const DeviceState*, std::vector<Scope>> t_scopes;

}  // namespace

void DeviceState::raise(ErrorFilter kind, std::string message) {
  auto it = t_scopes.find(this);
  if (it != t_scopes.end()) {
    for (auto s = it->second.rbegin(); s != it->second.rend(); ++s) {
      if (s->filter != kind) continue;
      if (!s->error) s->error = Error{kind, std::move(message)};
      return;
    }
  }
  std::function<void(const Error&)> cb;
  {
    std::lock_guard lock(callback_mutex);
    cb = uncaptured;
  }
  if (cb) cb(Error{kind, std::move(message)});
}

// ---- instance and adapters ----

std::expected<Instance, std::string> Instance::create(InstanceFlags) {
  // Indirect dispatch is never used, so there is nothing for its
  // validation flag to switch on here. One Vulkan instance serves the whole
  // process and is never destroyed: the loader would unload the driver with
  // it, and a driver loaded again by the next creation costs time.
  static std::mutex mutex;
  // Kept to the end of the process on purpose.
  static auto* const shared = new std::shared_ptr<InstanceState>();
  std::lock_guard lock(mutex);
  if (!*shared) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "osprane";
    app.pEngineName = "osprane";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    auto state = std::make_shared<InstanceState>();
    const VkResult r = vkCreateInstance(&info, nullptr, &state->instance);
    if (r != VK_SUCCESS) {
      state->instance = VK_NULL_HANDLE;
      return std::unexpected(base::format("Vulkan instance creation failed: {}", result_text(r)));
    }
    *shared = std::move(state);
  }
  Instance out;
  out.state_ = *shared;
  return out;
}

std::vector<Adapter> Instance::adapters() const {
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(state_->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> physicals(count);
  if (count) vkEnumeratePhysicalDevices(state_->instance, &count, physicals.data());
  physicals.resize(count);
  std::vector<Adapter> out;
  for (VkPhysicalDevice p : physicals) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(p, &props);
    if (props.apiVersion < VK_API_VERSION_1_1) continue;
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &families, nullptr);
    std::vector<VkQueueFamilyProperties> fam(families);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &families, fam.data());
    std::optional<std::uint32_t> compute;
    for (std::uint32_t i = 0; i < families; ++i) {
      if (fam[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
        compute = i;
        break;
      }
    }
    if (!compute) continue;
    auto a = std::make_shared<AdapterState>();
    a->instance = state_;
    a->physical = p;
    a->queue_family = *compute;
    a->info.name = props.deviceName;
    a->info.type = type_of(props.deviceType);
    a->info.vendor = props.vendorID;
    a->info.device = props.deviceID;

    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDeviceMaintenance3Properties m3{};
    m3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
    VkPhysicalDeviceMaintenance4Properties m4{};
    m4.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES;
    VkPhysicalDeviceProperties2 props2{};
    props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props2.pNext = &m3;
    const bool v12 = props.apiVersion >= VK_API_VERSION_1_2;
    const bool v13 = props.apiVersion >= VK_API_VERSION_1_3;
    if (v13) m3.pNext = &m4;
    if (v12) (v13 ? m4.pNext : m3.pNext) = &driver;
    vkGetPhysicalDeviceProperties2(p, &props2);
    if (v12) {
      a->info.driver = driver.driverName;
      a->info.driver_info = driver.driverInfo;
    }
    const VkPhysicalDeviceLimits& l = props.limits;
    a->limits.max_storage_buffers_per_shader_stage = l.maxPerStageDescriptorStorageBuffers;
    a->limits.max_storage_buffer_binding_size = l.maxStorageBufferRange;
    a->limits.max_buffer_size = v13 ? std::min<std::uint64_t>(m4.maxBufferSize, m3.maxMemoryAllocationSize)
                                    : m3.maxMemoryAllocationSize;
    a->limits.max_compute_workgroups_per_dimension =
        std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]});
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(p, &features);
    a->robust = features.robustBufferAccess == VK_TRUE;
    Adapter adapter;
    adapter.state_ = std::move(a);
    out.push_back(std::move(adapter));
  }
  std::stable_sort(out.begin(), out.end(), [](const Adapter& x, const Adapter& y) {
    return type_rank(x.info().type) < type_rank(y.info().type);
  });
  return out;
}

std::expected<Adapter, std::string> Instance::request_adapter() const {
  auto all = adapters();
  if (all.empty()) return std::unexpected(std::string("no Vulkan 1.1 device with a compute queue"));
  return all.front();
}

const AdapterInfo& Adapter::info() const { return state_->info; }
const Limits& Adapter::limits() const { return state_->limits; }

std::expected<Device, std::string> Adapter::request_device(std::string_view label, const Limits& required) const {
  const Limits& have = state_->limits;
  if (required.max_storage_buffers_per_shader_stage > have.max_storage_buffers_per_shader_stage ||
      required.max_storage_buffer_binding_size > have.max_storage_buffer_binding_size ||
      required.max_buffer_size > have.max_buffer_size ||
      required.max_compute_workgroups_per_dimension > have.max_compute_workgroups_per_dimension) {
    return std::unexpected(std::string("a required limit is above the adapter's"));
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = state_->queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures features{};
  features.robustBufferAccess = state_->robust ? VK_TRUE : VK_FALSE;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.pEnabledFeatures = &features;
  auto core = std::make_shared<Core>();
  core->instance = state_->instance;
  const VkResult r = vkCreateDevice(state_->physical, &info, nullptr, &core->device);
  if (r != VK_SUCCESS) {
    core->device = VK_NULL_HANDLE;
    return std::unexpected(base::format("{} ({})", result_text(r), label));
  }
  vkGetDeviceQueue(core->device, state_->queue_family, 0, &core->queue);
  core->queue_family = state_->queue_family;
  vkGetPhysicalDeviceMemoryProperties(state_->physical, &core->memory);
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(state_->physical, &props);
  core->atom = std::max<VkDeviceSize>(props.limits.nonCoherentAtomSize, 1);
  for (int i = 0; i < 3; ++i) core->max_groups[i] = props.limits.maxComputeWorkGroupCount[i];
  core->limits = required;
  core->info = state_->info;
  auto state = std::make_shared<DeviceState>();
  state->core = std::move(core);
  Device device;
  device.state_ = std::move(state);
  return device;
}

// ---- buffers ----

bool Buffer::valid() const { return state_ && state_->buffer != VK_NULL_HANDLE; }
std::uint64_t Buffer::size() const { return state_ ? state_->size : 0; }
std::uint32_t Buffer::usage() const { return state_ ? state_->usage : 0; }
const std::string& Buffer::label() const {
  static const std::string none;
  return state_ ? state_->label : none;
}
bool Buffer::idle() const {
  return !state_ || !state_->core || state_->last_use.load() <= state_->core->completed.load();
}

std::span<const std::byte> Buffer::mapped() const {
  if (!valid() || !state_->is_mapped) return {};
  return {static_cast<const std::byte*>(state_->mapped), static_cast<std::size_t>(state_->size)};
}

void Buffer::unmap() const {
  if (state_) {
    state_->is_mapped = false;
    state_->map_requested = false;
  }
}

namespace {

std::optional<std::uint32_t> pick_memory(const VkPhysicalDeviceMemoryProperties& mem, std::uint32_t bits,
                                         std::initializer_list<VkMemoryPropertyFlags> preferences) {
  for (VkMemoryPropertyFlags want : preferences) {
    for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & want) == want) return i;
    }
  }
  return std::nullopt;
}

// Runs one short command buffer to completion (used to fill buffers that the
// host cannot map).
VkResult run_now(DeviceState& d, const std::function<void(VkCommandBuffer)>& record) {
  Core& c = *d.core;
  VkCommandPoolCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pi.queueFamilyIndex = c.queue_family;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkResult r = vkCreateCommandPool(c.device, &pi, nullptr, &pool);
  if (r != VK_SUCCESS) return r;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  r = vkAllocateCommandBuffers(c.device, &ai, &cb);
  if (r == VK_SUCCESS) {
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &bi);
    record(cb);
    r = vkEndCommandBuffer(cb);
  }
  if (r == VK_SUCCESS) {
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    r = vkCreateFence(c.device, &fi, nullptr, &fence);
  }
  if (r == VK_SUCCESS) {
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    {
      std::lock_guard lock(d.submit_mutex);
      r = vkQueueSubmit(c.queue, 1, &si, fence);
    }
    if (r == VK_SUCCESS) r = vkWaitForFences(c.device, 1, &fence, VK_TRUE, UINT64_MAX);
  }
  if (fence) vkDestroyFence(c.device, fence, nullptr);
  vkDestroyCommandPool(c.device, pool, nullptr);
  return r;
}

void full_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                          VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                       0, 1, &barrier, 0, nullptr, 0, nullptr);
}

}  // namespace

const Limits& Device::limits() const { return state_->core->limits; }
const AdapterInfo& Device::adapter_info() const { return state_->core->info; }
bool Device::lost() const { return state_->lost.load(); }
void Device::lose_for_testing() const { state_->notify_lost("the device was lost (injected)"); }

Buffer Device::create_buffer(std::string_view label, std::uint64_t size, std::uint32_t use) const {
  return make_buffer(label, size, use, false);
}

Buffer Device::make_buffer(std::string_view label, std::uint64_t size, std::uint32_t use, bool host_written) const {
  DeviceState& d = *state_;
  Core& c = *d.core;
  Buffer out;
  out.state_ = std::make_shared<BufferState>();
  out.state_->label = std::string(label);
  out.state_->size = size;
  out.state_->usage = use;
  const std::uint32_t known = usage::kMapRead | usage::kCopySrc | usage::kCopyDst | usage::kStorage;
  if (use == 0 || (use & ~known) != 0 || ((use & usage::kMapRead) && (use & ~(usage::kMapRead | usage::kCopyDst)))) {
    d.raise(ErrorFilter::Validation, base::format("buffer \"{}\": invalid usage {:#x}", label, use));
    return out;
  }
  if (size == 0 || size % 4 != 0) {
    d.raise(ErrorFilter::Validation, base::format("buffer \"{}\": size {} is not a positive multiple of 4", label, size));
    return out;
  }
  if (size > c.limits.max_buffer_size) {
    d.raise(ErrorFilter::Validation,
            base::format("buffer \"{}\": size {} exceeds the device's limit of {}", label, size, c.limits.max_buffer_size));
    return out;
  }
  if (d.lost) return out;
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  // Both transfer directions always: zero-filling and the staging of uploads
  // copy into and out of any buffer; the usage the caller asked for is
  // enforced by this layer's own checks.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (use & usage::kStorage) bi.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkResult r = vkCreateBuffer(c.device, &bi, nullptr, &buffer);
  if (r != VK_SUCCESS) {
    d.vk_failure(r, base::format("buffer \"{}\" of {} bytes", label, size));
    return out;
  }
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(c.device, buffer, &req);
  const bool readback = (use & usage::kMapRead) != 0;
  const auto type = readback
                        ? pick_memory(c.memory, req.memoryTypeBits,
                                      {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT})
      : host_written
          // Written once by the host (parameters, tap tables, uploads): memory the
          // host reaches directly spares a staging copy and a wait per buffer.
          ? pick_memory(c.memory, req.memoryTypeBits,
                        {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0})
          : pick_memory(c.memory, req.memoryTypeBits, {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0});
  if (!type) {
    vkDestroyBuffer(c.device, buffer, nullptr);
    d.raise(ErrorFilter::Internal, base::format("buffer \"{}\": no suitable memory type", label));
    return out;
  }
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  r = vkAllocateMemory(c.device, &ai, nullptr, &memory);
  if (r != VK_SUCCESS) {
    vkDestroyBuffer(c.device, buffer, nullptr);
    d.vk_failure(r, base::format("buffer \"{}\" of {} bytes", label, size));
    return out;
  }
  vkBindBufferMemory(c.device, buffer, memory, 0);
  const VkMemoryPropertyFlags flags = c.memory.memoryTypes[*type].propertyFlags;
  BufferState& s = *out.state_;
  s.core = d.core;
  s.owner = state_;
  s.buffer = buffer;
  s.memory = memory;
  s.coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  if (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    r = vkMapMemory(c.device, memory, 0, VK_WHOLE_SIZE, 0, &s.mapped);
    if (r != VK_SUCCESS) s.mapped = nullptr;
  }
  // New buffers read as zeros, as in WebGPU.
  if (s.mapped) {
    std::memset(s.mapped, 0, size);
    if (!s.coherent) {
      VkMappedMemoryRange range{};
      range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
      range.memory = memory;
      range.size = VK_WHOLE_SIZE;
      vkFlushMappedMemoryRanges(c.device, 1, &range);
    }
  } else {
    r = run_now(d, [&](VkCommandBuffer cb) { vkCmdFillBuffer(cb, buffer, 0, VK_WHOLE_SIZE, 0); });
    if (r != VK_SUCCESS) {
      d.vk_failure(r, base::format("clearing buffer \"{}\"", label));
      out.state_ = std::make_shared<BufferState>();
      out.state_->label = std::string(label);
      out.state_->size = size;
      out.state_->usage = use;
    }
  }
  return out;
}

Buffer Device::create_buffer_init(std::string_view label, std::span<const std::uint32_t> words, std::uint32_t use) const {
  const std::uint64_t size = std::max<std::uint64_t>(words.size_bytes(), 4);
  Buffer out = make_buffer(label, size, use, true);
  if (!out.valid() || words.empty()) return out;
  BufferState& s = *out.state_;
  DeviceState& d = *state_;
  if (s.mapped) {
    std::memcpy(s.mapped, words.data(), words.size_bytes());
    if (!s.coherent) {
      VkMappedMemoryRange range{};
      range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
      range.memory = s.memory;
      range.size = VK_WHOLE_SIZE;
      vkFlushMappedMemoryRanges(d.core->device, 1, &range);
    }
    return out;
  }
  Buffer staging = create_buffer("upload", size, usage::kMapRead | usage::kCopyDst);
  if (!staging.valid() || !staging.state_->mapped) {
    d.raise(ErrorFilter::Internal, base::format("buffer \"{}\": no host-visible staging memory", label));
    return Buffer{};
  }
  std::memcpy(staging.state_->mapped, words.data(), words.size_bytes());
  if (!staging.state_->coherent) {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = staging.state_->memory;
    range.size = VK_WHOLE_SIZE;
    vkFlushMappedMemoryRanges(d.core->device, 1, &range);
  }
  const VkResult r = run_now(d, [&](VkCommandBuffer cb) {
    VkBufferCopy region{0, 0, words.size_bytes()};
    vkCmdCopyBuffer(cb, staging.state_->buffer, s.buffer, 1, &region);
  });
  if (r != VK_SUCCESS) {
    d.vk_failure(r, base::format("uploading buffer \"{}\"", label));
    return Buffer{};
  }
  return out;
}

void Buffer::map_async(std::function<void(std::expected<void, std::string>)> done) const {
  if (!valid() || !(state_->usage & usage::kMapRead) || !state_->mapped || state_->map_requested) {
    done(std::unexpected(std::string("the buffer cannot be mapped for reading")));
    return;
  }
  const std::shared_ptr<DeviceState> device = state_->owner.lock();
  if (!device) {
    done(std::unexpected(std::string("the device is gone")));
    return;
  }
  state_->map_requested = true;
  std::lock_guard lock(device->records_mutex);
  device->maps.push_back({state_, std::move(done)});
}

// ---- layouts, pipelines, bind groups ----

bool BindGroupLayout::valid() const { return state_ && state_->pipeline_layout != VK_NULL_HANDLE; }
std::uint32_t BindGroupLayout::count() const { return state_ ? state_->count : 0; }
bool ComputePipeline::valid() const { return state_ && state_->pipeline != VK_NULL_HANDLE; }
bool BindGroup::valid() const { return state_ != nullptr; }
bool CommandBuffer::valid() const { return state_ && !state_->broken; }

BindGroupLayout Device::create_bind_group_layout(std::uint32_t count) const {
  DeviceState& d = *state_;
  BindGroupLayout out;
  if (count == 0 || count > kMaxBindings || count > d.core->limits.max_storage_buffers_per_shader_stage) {
    d.raise(ErrorFilter::Validation, base::format("bind group layout of {} storage buffers exceeds the limits", count));
    return out;
  }
  auto s = std::make_shared<LayoutState>();
  s->core = d.core;
  s->count = count;
  std::vector<VkDescriptorSetLayoutBinding> bindings(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo li{};
  li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  li.bindingCount = count;
  li.pBindings = bindings.data();
  VkResult r = vkCreateDescriptorSetLayout(d.core->device, &li, nullptr, &s->set_layout);
  if (r != VK_SUCCESS) {
    d.vk_failure(r, "bind group layout");
    return out;
  }
  VkPipelineLayoutCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pi.setLayoutCount = 1;
  pi.pSetLayouts = &s->set_layout;
  r = vkCreatePipelineLayout(d.core->device, &pi, nullptr, &s->pipeline_layout);
  if (r != VK_SUCCESS) {
    d.vk_failure(r, "pipeline layout");
    return out;
  }
  out.state_ = std::move(s);
  return out;
}

ComputePipeline Device::create_compute_pipeline(std::string_view label, const BindGroupLayout& layout,
                                                std::span<const std::uint32_t> spirv) const {
  DeviceState& d = *state_;
  ComputePipeline out;
  if (!layout.valid()) {
    d.raise(ErrorFilter::Validation, base::format("pipeline \"{}\": invalid layout", label));
    return out;
  }
  if (spirv.size() < 5 || spirv[0] != 0x07230203u) {
    d.raise(ErrorFilter::Validation, base::format("pipeline \"{}\": not SPIR-V", label));
    return out;
  }
  VkShaderModuleCreateInfo mi{};
  mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  mi.codeSize = spirv.size_bytes();
  mi.pCode = spirv.data();
  VkShaderModule module = VK_NULL_HANDLE;
  VkResult r = vkCreateShaderModule(d.core->device, &mi, nullptr, &module);
  if (r != VK_SUCCESS) {
    d.vk_failure(r, base::format("shader module \"{}\"", label));
    return out;
  }
  auto s = std::make_shared<PipelineState>();
  s->layout = layout.state_;
  s->label = std::string(label);
  VkComputePipelineCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = module;
  ci.stage.pName = "main";
  ci.layout = layout.state_->pipeline_layout;
  r = vkCreateComputePipelines(d.core->device, VK_NULL_HANDLE, 1, &ci, nullptr, &s->pipeline);
  vkDestroyShaderModule(d.core->device, module, nullptr);
  if (r != VK_SUCCESS) {
    s->pipeline = VK_NULL_HANDLE;
    d.vk_failure(r, base::format("compute pipeline \"{}\"", label));
    return out;
  }
  out.state_ = std::move(s);
  return out;
}

BindGroup Device::create_bind_group(const BindGroupLayout& layout, std::span<const Buffer> buffers) const {
  DeviceState& d = *state_;
  BindGroup out;
  if (!layout.valid()) {
    d.raise(ErrorFilter::Validation, "bind group: invalid layout");
    return out;
  }
  if (buffers.size() != layout.count()) {
    d.raise(ErrorFilter::Validation,
            base::format("bind group: {} buffers for a layout of {} bindings", buffers.size(), layout.count()));
    return out;
  }
  auto s = std::make_shared<BindGroupState>();
  s->layout = layout.state_;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const Buffer& b = buffers[i];
    if (!b.valid()) {
      d.raise(ErrorFilter::Validation, base::format("bind group: binding {} is an invalid buffer", i));
      return out;
    }
    if (!(b.usage() & usage::kStorage)) {
      d.raise(ErrorFilter::Validation, base::format("bind group: buffer \"{}\" lacks storage use", b.label()));
      return out;
    }
    if (b.size() > d.core->limits.max_storage_buffer_binding_size) {
      d.raise(ErrorFilter::Validation, base::format("bind group: buffer \"{}\" of {} bytes exceeds the {}-byte binding limit",
                                                   b.label(), b.size(), d.core->limits.max_storage_buffer_binding_size));
      return out;
    }
    s->buffers.push_back(b.state_);
  }
  out.state_ = std::move(s);
  return out;
}

// ---- command encoders ----

CommandEncoder Device::create_command_encoder() const {
  CommandEncoder e;
  e.state_ = std::make_shared<EncoderState>();
  e.state_->owner = state_.get();
  e.state_->core = state_->core;
  return e;
}

bool CommandEncoder::valid() const { return state_ && !state_->finished && !state_->broken; }

namespace {

// Opens the encoder's Vulkan command buffer on first use.
bool open(EncoderState& e) {
  if (e.finished || e.broken) return false;
  if (e.commands) return true;
  Core& c = *e.core;
  VkCommandPoolCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pi.queueFamilyIndex = c.queue_family;
  VkResult r = vkCreateCommandPool(c.device, &pi, nullptr, &e.pool);
  if (r == VK_SUCCESS) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = e.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    r = vkAllocateCommandBuffers(c.device, &ai, &e.commands);
  }
  if (r == VK_SUCCESS) {
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    r = vkBeginCommandBuffer(e.commands, &bi);
  }
  if (r != VK_SUCCESS) {
    e.broken = true;
    e.commands = VK_NULL_HANDLE;
    e.owner->vk_failure(r, "command encoder");
    return false;
  }
  return true;
}

VkDescriptorSet allocate_set(EncoderState& e, VkDescriptorSetLayout layout) {
  Core& c = *e.core;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (e.sets_in_pool >= kSetsPerPool) {
      VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSetsPerPool * kMaxBindings};
      VkDescriptorPoolCreateInfo pi{};
      pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
      pi.maxSets = kSetsPerPool;
      pi.poolSizeCount = 1;
      pi.pPoolSizes = &size;
      VkDescriptorPool pool = VK_NULL_HANDLE;
      const VkResult r = vkCreateDescriptorPool(c.device, &pi, nullptr, &pool);
      if (r != VK_SUCCESS) {
        e.owner->vk_failure(r, "descriptor pool");
        return VK_NULL_HANDLE;
      }
      e.descriptor_pools.push_back(pool);
      e.sets_in_pool = 0;
    }
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = e.descriptor_pools.back();
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    const VkResult r = vkAllocateDescriptorSets(c.device, &ai, &set);
    if (r == VK_SUCCESS) {
      ++e.sets_in_pool;
      return set;
    }
    if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL) {
      e.owner->vk_failure(r, "descriptor set");
      return VK_NULL_HANDLE;
    }
    e.sets_in_pool = kSetsPerPool;
  }
  return VK_NULL_HANDLE;
}

}  // namespace

void CommandEncoder::dispatch(const ComputePipeline& pipeline, const BindGroup& group, std::uint32_t x, std::uint32_t y,
                              std::uint32_t z) {
  if (!state_) return;
  EncoderState& e = *state_;
  DeviceState& d = *e.owner;
  if (e.finished) {
    d.raise(ErrorFilter::Validation, "dispatch on a finished encoder");
    return;
  }
  if (!pipeline.valid() || !group.valid()) {
    d.raise(ErrorFilter::Validation, "dispatch with an invalid pipeline or bind group");
    return;
  }
  if (pipeline.state_->layout != group.state_->layout) {
    d.raise(ErrorFilter::Validation, base::format("dispatch \"{}\": bind group of another layout", pipeline.state_->label));
    return;
  }
  const std::uint32_t most = e.core->limits.max_compute_workgroups_per_dimension;
  if (x > most || y > most || z > most) {
    d.raise(ErrorFilter::Validation,
            base::format("dispatch \"{}\": workgroup count ({}, {}, {}) exceeds the limit of {} per dimension",
                        pipeline.state_->label, x, y, z, most));
    return;
  }
  if (x == 0 || y == 0 || z == 0) return;
  if (!open(e)) return;
  const VkDescriptorSet set = allocate_set(e, group.state_->layout->set_layout);
  if (!set) return;
  const auto& bufs = group.state_->buffers;
  std::vector<VkDescriptorBufferInfo> infos(bufs.size());
  std::vector<VkWriteDescriptorSet> writes(bufs.size());
  for (std::size_t i = 0; i < bufs.size(); ++i) {
    infos[i] = {bufs[i]->buffer, 0, VK_WHOLE_SIZE};
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = static_cast<std::uint32_t>(i);
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &infos[i];
    e.buffers.push_back(bufs[i]);
  }
  vkUpdateDescriptorSets(e.core->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  vkCmdBindPipeline(e.commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.state_->pipeline);
  vkCmdBindDescriptorSets(e.commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.state_->layout->pipeline_layout, 0, 1, &set, 0,
                          nullptr);
  vkCmdDispatch(e.commands, x, y, z);
  full_barrier(e.commands);
  e.keep.push_back(pipeline.state_);
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst,
                                           std::uint64_t dst_offset, std::uint64_t size) {
  if (!state_) return;
  EncoderState& e = *state_;
  DeviceState& d = *e.owner;
  if (e.finished || !src.valid() || !dst.valid()) {
    d.raise(ErrorFilter::Validation, "copy with an invalid buffer or encoder");
    return;
  }
  if (!(src.usage() & usage::kCopySrc) || !(dst.usage() & usage::kCopyDst)) {
    d.raise(ErrorFilter::Validation, base::format("copy from \"{}\" to \"{}\": missing copy usage", src.label(), dst.label()));
    return;
  }
  if (size % 4 || src_offset % 4 || dst_offset % 4 || src_offset > src.size() || size > src.size() - src_offset ||
      dst_offset > dst.size() || size > dst.size() - dst_offset) {
    d.raise(ErrorFilter::Validation, base::format("copy of {} bytes from {} of \"{}\" ({} bytes) to {} of \"{}\" ({} bytes) is out of range",
                                                 size, src_offset, src.label(), src.size(), dst_offset, dst.label(), dst.size()));
    return;
  }
  if (src.state_ == dst.state_) {
    d.raise(ErrorFilter::Validation, "copy within one buffer");
    return;
  }
  if (size == 0 || !open(e)) return;
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(e.commands, src.state_->buffer, dst.state_->buffer, 1, &region);
  full_barrier(e.commands);
  e.buffers.push_back(src.state_);
  e.buffers.push_back(dst.state_);
}

void CommandEncoder::clear_buffer(const Buffer& buffer, std::uint64_t offset, std::uint64_t size) {
  if (!state_) return;
  EncoderState& e = *state_;
  DeviceState& d = *e.owner;
  if (e.finished || !buffer.valid()) {
    d.raise(ErrorFilter::Validation, "clear with an invalid buffer or encoder");
    return;
  }
  if (!(buffer.usage() & usage::kCopyDst)) {
    d.raise(ErrorFilter::Validation, base::format("clear of \"{}\": missing copy-destination usage", buffer.label()));
    return;
  }
  if (size % 4 || offset % 4 || offset > buffer.size() || size > buffer.size() - offset) {
    d.raise(ErrorFilter::Validation, base::format("clear of {} bytes at {} of \"{}\" ({} bytes) is out of range", size, offset,
                                                 buffer.label(), buffer.size()));
    return;
  }
  if (size == 0 || !open(e)) return;
  vkCmdFillBuffer(e.commands, buffer.state_->buffer, offset, size, 0);
  full_barrier(e.commands);
  e.buffers.push_back(buffer.state_);
}

CommandBuffer CommandEncoder::finish() {
  CommandBuffer out;
  if (!state_) return out;
  EncoderState& e = *state_;
  if (e.finished) {
    e.owner->raise(ErrorFilter::Validation, "encoder finished twice");
    return out;
  }
  e.finished = true;
  if (e.commands) {
    const VkResult r = vkEndCommandBuffer(e.commands);
    if (r != VK_SUCCESS) {
      e.broken = true;
      e.owner->vk_failure(r, "finishing commands");
    }
  }
  out.state_ = std::move(state_);
  return out;
}

// ---- queue ----

SubmissionIndex Device::submit(std::span<CommandBuffer> buffers) const {
  DeviceState& d = *state_;
  Core& c = *d.core;
  std::vector<std::shared_ptr<EncoderState>> encoders;
  std::vector<VkCommandBuffer> commands;
  for (CommandBuffer& b : buffers) {
    if (!b.state_) continue;
    if (b.state_->submitted || b.state_->broken) {
      d.raise(ErrorFilter::Validation, "submission of an invalid or already submitted command buffer");
      b.state_.reset();
      continue;
    }
    b.state_->submitted = true;
    if (b.state_->commands) commands.push_back(b.state_->commands);
    encoders.push_back(std::move(b.state_));
  }
  if (commands.empty() || d.lost) return 0;
  VkFence fence = VK_NULL_HANDLE;
  VkFenceCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkResult r = vkCreateFence(c.device, &fi, nullptr, &fence);
  if (r != VK_SUCCESS) {
    d.vk_failure(r, "fence");
    return 0;
  }
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = static_cast<std::uint32_t>(commands.size());
  si.pCommandBuffers = commands.data();
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(d.submit_mutex);
    r = vkQueueSubmit(c.queue, 1, &si, fence);
    if (r == VK_SUCCESS) {
      serial = d.next_serial++;
      for (auto& e : encoders) {
        for (auto& b : e->buffers) b->last_use.store(serial);
      }
      std::lock_guard records(d.records_mutex);
      d.records.push_back({serial, fence, std::move(encoders)});
    }
  }
  if (r != VK_SUCCESS) {
    vkDestroyFence(c.device, fence, nullptr);
    d.vk_failure(r, "queue submission");
    return 0;
  }
  return serial;
}

std::expected<void, std::string> Device::poll(bool wait, std::chrono::milliseconds timeout) const {
  DeviceState& d = *state_;
  Core& c = *d.core;
  if (d.lost) return std::unexpected(std::string("the device was lost"));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Submission> done;
  std::vector<PendingMap> ready;
  std::optional<std::string> failure;
  {
    std::unique_lock lock(d.records_mutex);
    while (!d.records.empty()) {
      if (d.lost) {
        failure = "the device was lost";
        break;
      }
      Submission& s = d.records.front();
      VkResult r = vkGetFenceStatus(c.device, s.fence);
      if (r == VK_NOT_READY && wait) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        r = vkWaitForFences(c.device, 1, &s.fence, VK_TRUE, static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0)));
      }
      if (r == VK_NOT_READY) break;
      if (r == VK_TIMEOUT) {
        failure = base::format("the device did not finish within {} ms", timeout.count());
        break;
      }
      if (r != VK_SUCCESS) {
        lock.unlock();
        d.vk_failure(r, "waiting for the device");
        return std::unexpected(result_text(r));
      }
      c.completed.store(s.serial);
      done.push_back(std::move(s));
      d.records.pop_front();
    }
    if (!d.lost) {
      for (std::size_t i = 0; i < d.maps.size();) {
        if (d.maps[i].buffer->last_use.load() <= c.completed.load()) {
          ready.push_back(std::move(d.maps[i]));
          d.maps[i] = std::move(d.maps.back());
          d.maps.pop_back();
        } else {
          ++i;
        }
      }
    }
  }
  for (Submission& s : done) vkDestroyFence(c.device, s.fence, nullptr);
  done.clear();
  for (PendingMap& m : ready) {
    BufferState& b = *m.buffer;
    if (!b.coherent) {
      VkMappedMemoryRange range{};
      range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
      range.memory = b.memory;
      range.size = VK_WHOLE_SIZE;
      vkInvalidateMappedMemoryRanges(c.device, 1, &range);
    }
    b.is_mapped = true;
    m.done({});
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

void Device::push_error_scope(ErrorFilter filter) const { t_scopes[state_.get()].push_back({filter, std::nullopt}); }

std::optional<Error> Device::pop_error_scope() const {
  auto it = t_scopes.find(state_.get());
  if (it == t_scopes.end() || it->second.empty()) {
    state_->raise(ErrorFilter::Validation, "pop of an empty error scope stack");
    return std::nullopt;
  }
  std::optional<Error> e = std::move(it->second.back().error);
  it->second.pop_back();
  if (it->second.empty()) t_scopes.erase(it);
  return e;
}

void Device::set_uncaptured_error_callback(std::function<void(const Error&)> callback) const {
  std::lock_guard lock(state_->callback_mutex);
  state_->uncaptured = std::move(callback);
}

void Device::set_device_lost_callback(std::function<void(std::string_view, std::string_view)> callback) const {
  std::lock_guard lock(state_->callback_mutex);
  state_->lost_callback = std::move(callback);
}

}  // namespace osprane::gpu::vk
