/*
 * Checks that rtl::TCriticalSection may be entered again by the thread that owns it, stays held
 * until each Enter or successful TryEnter has its Leave, and shuts other threads out meanwhile.
 * OtherThreadCanEnter probes from a second thread, and the guards show scoped use.
 */
#include "rtl/SyncObjs.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Whether another thread could enter the section right now.
bool OtherThreadCanEnter(rtl::TCriticalSection& section) {
  // launch::async runs the probe on another thread, and get() waits for it, so the probe has
  // already released what it took.
  return std::async(std::launch::async, [&] {
           if (!section.TryEnter()) return false;
           section.Leave();
           return true;
         }).get();
}

TEST(TCriticalSection, OwnerMayEnterAgain) {
  rtl::TCriticalSection section;
  section.Enter();
  section.Enter();  // would deadlock with a plain mutex
  // The owner's TryEnter succeeds and counts as a third entry, hence the three Leave calls.
  EXPECT_TRUE(section.TryEnter());
  EXPECT_FALSE(OtherThreadCanEnter(section));
  section.Leave();
  section.Leave();
  EXPECT_FALSE(OtherThreadCanEnter(section)) << "held until every Enter has its Leave";
  section.Leave();
  EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(TCriticalSection, GuardHoldsForItsScope) {
  rtl::TCriticalSection section;
  {
    rtl::CriticalSectionGuard outer(section);
    {
      rtl::CriticalSectionGuard inner(section);
      EXPECT_FALSE(OtherThreadCanEnter(section));
    }
    EXPECT_FALSE(OtherThreadCanEnter(section));
  }
  EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(TCriticalSection, SerialisesThreads) {
  rtl::TCriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<rtl::TCriticalSection> lock(section);
        rtl::CriticalSectionGuard again(section);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads × 20000 = 80000; a lost increment would show that two threads were inside at once.
  EXPECT_EQ(counter, 80000);
}

}  // namespace
