#include "engine/devices/devices.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"

namespace osprane::engine::devices {

namespace {

namespace fs = std::filesystem;

std::string device_path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

bool device_is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool device_ascii_dcim(std::string_view name) {
  if (name.size() != 4) return false;
  static constexpr std::string_view kDcim = "dcim";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDcim[i]) return false;
  }
  return true;
}

}  // namespace

json::Value to_json(const std::vector<Device>& devices) {
  json::Value out = json::Value::array();
  for (const auto& device : devices) {
    json::Value row = json::Value::object();
    row.insert("name", device.name);
    row.insert("path", device.path);
    row.insert("root", device.root);
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<fs::path> device_roots() {
  if (const char* env = std::getenv("OSPRANE_DEVICE_ROOTS")) {
    std::vector<fs::path> roots;
    std::string_view rest(env);
    while (true) {
      const auto colon = rest.find(':');
      roots.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return roots;
  }
  std::vector<fs::path> roots;
  const char* user = std::getenv("USER");
  if (user && *user) {
    roots.emplace_back(fs::path("/media") / user);
    roots.emplace_back(fs::path("/run/media") / user);
  }
  roots.emplace_back("/media");
  roots.emplace_back("/mnt");
  return roots;
}

std::optional<fs::path> dcim_in(const fs::path& folder) {
  if (auto upper = folder / "DCIM"; device_is_dir(upper)) return upper;
  if (auto lower = folder / "dcim"; device_is_dir(lower)) return lower;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (!device_ascii_dcim(entry.path().filename().native())) continue;
    if (device_is_dir(entry.path())) return entry.path();
  }
  return std::nullopt;
}

std::vector<Device> devices_in(const std::vector<fs::path>& roots, const std::vector<fs::path>& extra) {
  std::vector<fs::path> candidates;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    std::stable_sort(entries.begin(), entries.end());
    for (auto& entry : entries) {
      std::error_code link_ec;
      if (fs::is_symlink(fs::symlink_status(entry, link_ec))) continue;
      candidates.push_back(std::move(entry));
    }
  }
  candidates.insert(candidates.end(), extra.begin(), extra.end());
  std::vector<Device> found;
  for (const auto& candidate : candidates) {
    auto dcim = dcim_in(candidate);
    if (!dcim) continue;
    Device device;
    device.name = candidate.has_filename() ? device_path_text(candidate.filename()) : device_path_text(candidate);
    device.path = device_path_text(*dcim);
    device.root = device_path_text(candidate);
    const bool known =
        std::any_of(found.begin(), found.end(), [&](const Device& d) { return d.root == device.root; });
    if (!known) found.push_back(std::move(device));
  }
  return found;
}

std::vector<Device> scan() { return devices_in(device_roots(), {}); }

std::shared_ptr<DeviceWatch> DeviceWatch::make(ScanFn scan, std::chrono::steady_clock::duration interval) {
  return std::make_shared<DeviceWatch>(std::move(scan), interval);
}

std::vector<Device> DeviceWatch::get() {
  std::lock_guard lock(state_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!scanning_ && (!scanned_at_ || now - *scanned_at_ >= interval_)) {
    scanning_ = true;
    try {
      std::thread([self = shared_from_this()] {
        ::pthread_setname_np(::pthread_self(), "osprane-devices");
        self->store(self->scan_());
      }).detach();
    } catch (const std::system_error&) {
      scanning_ = false;
    }
  }
  return devices_;
}

std::optional<std::vector<Device>> DeviceWatch::get_scanned() {
  (void)get();
  std::lock_guard lock(state_mutex_);
  if (!scanned_at_) return std::nullopt;
  return devices_;
}

void DeviceWatch::store(std::vector<Device> devices) {
  bool changed = false;
  {
    std::lock_guard lock(state_mutex_);
    scanning_ = false;
    scanned_at_ = std::chrono::steady_clock::now();
    changed = devices != devices_;
    devices_ = std::move(devices);
  }
  if (!changed) return;
  std::shared_ptr<const Listener> listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  if (listener && *listener) (*listener)();
}

void DeviceWatch::set_listener(Listener listener) {
  auto fresh = std::make_shared<const Listener>(std::move(listener));
  std::shared_ptr<const Listener> old;
  {
    std::lock_guard lock(listener_mutex_);
    old = std::exchange(listener_, std::move(fresh));
  }
}

bool DeviceWatch::scanning() const {
  std::lock_guard lock(state_mutex_);
  return scanning_;
}

std::shared_ptr<DeviceWatch> global() {
  // Kept for the life of the process: a detached scan thread may still hold
  // it while the program ends.
  static const auto* watch = new std::shared_ptr<DeviceWatch>(DeviceWatch::make([] { return scan(); }, kScanInterval));
  return *watch;
}

std::vector<Device> devices() { return global()->get(); }

std::optional<std::vector<Device>> devices_scanned() { return global()->get_scanned(); }

std::vector<Device> devices_now() {
  auto found = scan();
  global()->store(found);
  return found;
}

void on_change(std::function<void()> listener) { global()->set_listener(std::move(listener)); }

}  // namespace osprane::engine::devices
