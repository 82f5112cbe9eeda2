#include "common/sys/side_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace vendrax {
namespace {

// The work runs beside its starter: it sees what the starter does after
// starting it, and its result is there once waited for.
TEST(SideTask, RunsBesideItsStarterAndIsWaitedFor) {
  std::atomic<bool> starterWentOn{false};
  bool sawStarter = false;
  side_task task([&] {
    for (int i = 0; i < 500 && !starterWentOn; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sawStarter = starterWentOn;
  });
  starterWentOn = true;
  task.wait();
  EXPECT_TRUE(sawStarter);
}

// Memory exhausted in the work is thrown where it is waited for, once; the
// destructor of a task not waited for throws nothing.
TEST(SideTask, WhatTheWorkThrewIsThrownByWait) {
  side_task task([] { throw std::bad_alloc(); });
  EXPECT_THROW(task.wait(), std::bad_alloc);
  EXPECT_NO_THROW(task.wait());
  EXPECT_NO_THROW({ side_task dropped([] { throw std::bad_alloc(); }); });
}

TEST(SideTask, TheDestructorWaitsForTheWork) {
  std::atomic<bool> done{false};
  {
    side_task task([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vendrax
