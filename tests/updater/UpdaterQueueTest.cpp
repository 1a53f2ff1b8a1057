// The updater's queue runs below playback and the UI: hashing a download and trial runs give way.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

class UpdaterQueueTest : public UpdaterTest {};

TEST_F(UpdaterQueueTest, WorkRunsAtBackgroundPriority) {
  auto updater = makeUpdater();
  int policy = -1, nice = 0;
  updater->work().sync([&] {
    policy = ::sched_getscheduler(0);
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  });
  EXPECT_EQ(updater->work().label(), "nelm.extractor.updater");
  EXPECT_EQ(policy, SCHED_BATCH);
  EXPECT_GE(nice, 10);
}

}  // namespace
}  // namespace nelm::test
