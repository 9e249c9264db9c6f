#include "engine/activity.h"

#include <string>

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::engine::activity {
namespace {

TEST(Activity, IdsGrowAndGuardsEndTasks) {
  Activity activity;
  std::optional<TaskGuard> first(activity.start("import", "Importing", TaskCancel::none()));
  TaskGuard second = activity.start("export", "Exporting", TaskCancel::fresh());
  EXPECT_EQ(first->id(), 1u);
  EXPECT_EQ(second.id(), 2u);
  first.reset();
  auto tasks = activity.list();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].id, 2u);
  TaskGuard third = activity.start("scan", "Scanning", TaskCancel::none());
  EXPECT_EQ(third.id(), 3u);
  Activity copy = activity;  // copies share the list
  EXPECT_EQ(copy.list().size(), 2u);
}

TEST(Activity, TextsAreCutToTwoHundredCharacters) {
  Activity activity;
  const std::string long_label(250, 'a');
  TaskGuard g = activity.start("scan", long_label, TaskCancel::none());
  EXPECT_EQ(activity.list()[0].label, std::string(200, 'a'));
  // 199 ASCII letters then a two-byte letter: the letter is the 200th.
  std::string accents = std::string(199, 'b') + "\xC3\xA9" + "\xC3\xA9";
  g.detail(accents);
  EXPECT_EQ(activity.list()[0].detail, std::string(199, 'b') + "\xC3\xA9");
  EXPECT_EQ(cut_characters("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");
}

TEST(Activity, ProgressKeepsDoneWithinTotal) {
  Activity activity;
  TaskGuard g = activity.start("download", "Models", TaskCancel::none());
  g.progress(5, 3);
  EXPECT_EQ(activity.list()[0].done, 3u);
  g.progress(5, 0);
  EXPECT_EQ(activity.list()[0].done, 5u);
  EXPECT_EQ(activity.list()[0].total, 0u);
  g.set_unit(Unit::Bytes);
  EXPECT_EQ(activity.list()[0].unit, Unit::Bytes);
}

TEST(Activity, CancellationRules) {
  Activity activity;
  EXPECT_EQ(activity.cancel_all(), 0u);
  EXPECT_EQ(activity.cancel(42).error(), "no task 42");
  TaskGuard fixed = activity.start("merge", "HDR merge", TaskCancel::none());
  EXPECT_EQ(activity.cancel(fixed.id()).error(), "HDR merge can't be cancelled");
  TaskGuard job = activity.start("export", "Export", TaskCancel::fresh());
  EXPECT_EQ(activity.running_cancellable().size(), 1u);
  EXPECT_EQ(activity.cancel_all(), 1u);
  EXPECT_EQ(activity.cancel_all(), 1u);  // counted again while still cancelling
  EXPECT_TRUE(job.is_cancelled());
  EXPECT_TRUE(activity.running_cancellable().empty());
  // No longer cancellable: cancel fails, cancel_all skips it, the raised flag stays.
  job.handle().set_cancellable(false);
  EXPECT_EQ(activity.cancel(job.id()).error(), "Export can't be cancelled");
  EXPECT_EQ(activity.cancel_all(), 0u);
  EXPECT_TRUE(job.is_cancelled());
  const std::uint64_t ended = job.id();
  { TaskGuard gone = std::move(job); }
  EXPECT_EQ(activity.cancel(ended).error(), "no task " + std::to_string(ended));

  // A shared flag set by the job's own code shows as cancelling.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  TaskGuard shared = activity.start("faces", "Faces", TaskCancel::shared(flag));
  flag->store(true);
  const auto info = activity.list().back();
  EXPECT_TRUE(info.cancelling);
  EXPECT_TRUE(info.cancellable);
  ASSERT_TRUE(activity.cancel(shared.id()).has_value());
}

TEST(Activity, PublishedForm) {
  TaskInfo info{7, "import", "Cards", 3, 10, Unit::Percent, "IMG_1.CR3", true, false, 1500};
  EXPECT_EQ(json::to_text(info),
            R"({"id":7,"kind":"import","label":"Cards","done":3,"total":10,"unit":"percent",)"
            R"("detail":"IMG_1.CR3","cancellable":true,"cancelling":false,"ageMs":1500})");
}

}  // namespace
}  // namespace osprane::engine::activity
