#include "engine/devices/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/testing/shared_data.h"

namespace osprane::engine::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_dirs(const fs::path& path) { fs::create_directories(path); }

TEST(Devices, VolumesWithACameraFolderAreDevices) {
  testing::TempDir tmp;
  const fs::path volumes = tmp.path() / "Volumes";
  make_dirs(volumes / "CARD" / "DCIM" / "100CANON");
  make_dirs(volumes / "USB" / "Documents");
  make_dirs(tmp.path() / "disk" / "DCIM");
  fs::create_directory_symlink(tmp.path() / "disk", volumes / "Startup");
  const auto found = devices_in({volumes}, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "CARD");
  EXPECT_EQ(found[0].path, (volumes / "CARD" / "DCIM").string());
  EXPECT_EQ(found[0].root, (volumes / "CARD").string());
  const auto json = to_json(found);
  ASSERT_TRUE(json.if_array());
  EXPECT_EQ(json.if_array()->size(), 1u);
}

TEST(Devices, CameraFolderSpellings) {
  testing::TempDir tmp;
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"DCIM", true}, {"dcim", true}, {"Dcim", true}, {"dCiM", true}, {"DCIMX", false}, {"DCI", false}};
  for (const auto& c : cases) {
    const fs::path card = tmp.path() / (std::string("card-") + c.name);
    make_dirs(card / c.name);
    const auto dcim = dcim_in(card);
    EXPECT_EQ(dcim.has_value(), c.found) << c.name;
    if (c.found && dcim) {
      EXPECT_EQ(dcim->filename().string(), c.name);
    }
  }
  // A file named DCIM is no camera folder.
  const fs::path card = tmp.path() / "file-card";
  make_dirs(card);
  std::ofstream(card / "DCIM") << "x";
  EXPECT_FALSE(dcim_in(card));
  EXPECT_FALSE(dcim_in(tmp.path() / "absent"));
}

TEST(Devices, SameRootTwiceListsEachDeviceOnceAndEmptyRootsListNothing) {
  testing::TempDir tmp;
  make_dirs(tmp.path() / "A" / "DCIM");
  make_dirs(tmp.path() / "B" / "dcim");
  const auto found = devices_in({tmp.path(), tmp.path()}, {tmp.path() / "A"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "A");
  EXPECT_EQ(found[1].name, "B");
  EXPECT_TRUE(devices_in({fs::path()}, {}).empty());
  EXPECT_TRUE(devices_in({tmp.path() / "nowhere"}, {}).empty());
}

TEST(Devices, RootsFromTheEnvironment) {
  const char* old = std::getenv("OSPRANE_DEVICE_ROOTS");
  const std::string saved = old ? old : "";
  ::setenv("OSPRANE_DEVICE_ROOTS", "/a::/b", 1);
  const auto roots = device_roots();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], "/a");
  EXPECT_TRUE(roots[1].empty());
  EXPECT_EQ(roots[2], "/b");
  ::setenv("OSPRANE_DEVICE_ROOTS", "", 1);
  EXPECT_TRUE(scan().empty());
  if (old) {
    ::setenv("OSPRANE_DEVICE_ROOTS", saved.c_str(), 1);
  } else {
    ::unsetenv("OSPRANE_DEVICE_ROOTS");
  }
}

// A scan function the test releases on cue, counting its runs.
struct GatedScan {
  std::atomic<int> runs{0};
  std::atomic<bool> open{false};
  std::vector<Device> result;
  std::vector<Device> operator()() {
    ++runs;
    while (!open.load()) std::this_thread::sleep_for(1ms);
    return result;
  }
};

void wait_idle(DeviceWatch& watch) {
  for (int i = 0; i < 5000 && watch.scanning(); ++i) std::this_thread::sleep_for(1ms);
}

TEST(DeviceWatch, ScansAtMostOncePerIntervalAndNeverTwiceAtOnce) {
  auto gate = std::make_shared<GatedScan>();
  gate->result = {Device{"CARD", "/m/CARD/DCIM", "/m/CARD"}};
  auto watch = DeviceWatch::make([gate] { return (*gate)(); }, 200ms);
  int calls = 0;
  watch->set_listener([&calls] { ++calls; });
  EXPECT_FALSE(watch->get_scanned());  // starts the first scan
  EXPECT_TRUE(watch->get().empty());   // while it runs: no second scan
  gate->open = true;
  wait_idle(*watch);
  EXPECT_EQ(gate->runs.load(), 1);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(watch->get_scanned());
  EXPECT_EQ(watch->get().size(), 1u);  // within the interval: no scan
  EXPECT_EQ(gate->runs.load(), 1);
  std::this_thread::sleep_for(250ms);
  (void)watch->get();
  wait_idle(*watch);
  EXPECT_EQ(gate->runs.load(), 2);
  EXPECT_EQ(calls, 1);  // same devices: no call
  watch->store({});
  EXPECT_EQ(calls, 2);  // the card went away
}

}  // namespace
}  // namespace osprane::engine::devices
