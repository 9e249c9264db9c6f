// Memory cards and cameras: the mounted volumes that hold a camera folder
// (DCIM), and one process-wide watch that keeps their list current without
// making the UI thread wait for a scan.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace osprane::engine::devices {

// One volume with a camera folder. All three are lossily decoded path texts.
struct Device {
  // The volume's folder name; the whole path when it has no last component.
  std::string name;
  // The camera folder on the volume: the folder to import from.
  std::string path;
  // The volume's folder.
  std::string root;
  friend bool operator==(const Device&, const Device&) = default;
};

// {"name", "path", "root"} per device, in list order.
json::Value to_json(const std::vector<Device>& devices);

// The folders whose entries are candidate volumes: OSPRANE_DEVICE_ROOTS
// split at ":" when it is set (an empty piece lists nothing), else the
// places Linux desktops mount removable media.
std::vector<std::filesystem::path> device_roots();

// The camera folder inside `folder`: "DCIM", "dcim", or the first listed
// entry spelled "dcim" in any ASCII case that is a folder.
std::optional<std::filesystem::path> dcim_in(const std::filesystem::path& folder);

// The entries of each root (sorted, symbolic links dropped), then `extra`,
// that hold a camera folder; one device per root text.
std::vector<Device> devices_in(const std::vector<std::filesystem::path>& roots,
                               const std::vector<std::filesystem::path>& extra);

// devices_in over device_roots().
std::vector<Device> scan();

// The last scanned list, rescanned on a thread of its own ("osprane-devices")
// when asked and the last scan is at least `interval` old.
class DeviceWatch : public std::enable_shared_from_this<DeviceWatch> {
 public:
  using ScanFn = std::function<std::vector<Device>()>;
  using Listener = std::function<void()>;

  static std::shared_ptr<DeviceWatch> make(ScanFn scan, std::chrono::steady_clock::duration interval);

  // The stored list, starting a background scan first when one is due.
  std::vector<Device> get();
  // Like get, but none until a scan has completed once.
  std::optional<std::vector<Device>> get_scanned();
  // Records `devices` as a scan's result; calls the listener, outside the
  // locks, when the list changed.
  void store(std::vector<Device> devices);
  // Replaces (and releases) any earlier listener.
  void set_listener(Listener listener);
  // Whether a background scan is running (for tests and diagnostics).
  bool scanning() const;

  DeviceWatch(ScanFn scan, std::chrono::steady_clock::duration interval) : scan_(std::move(scan)), interval_(interval) {}

 private:
  ScanFn scan_;
  std::chrono::steady_clock::duration interval_;
  mutable std::mutex state_mutex_;
  std::vector<Device> devices_;
  std::optional<std::chrono::steady_clock::time_point> scanned_at_;
  bool scanning_ = false;
  std::mutex listener_mutex_;
  std::shared_ptr<const Listener> listener_;
};

// The process-wide watch over scan() with a 2-second interval.
std::shared_ptr<DeviceWatch> global();
inline constexpr std::chrono::seconds kScanInterval{2};

// get() and get_scanned() of the global watch.
std::vector<Device> devices();
std::optional<std::vector<Device>> devices_scanned();
// Scans on the calling thread, stores the result in the global watch and
// returns it.
std::vector<Device> devices_now();
// The global watch's change listener.
void on_change(std::function<void()> listener);

}  // namespace osprane::engine::devices
