#include "tarnvel/run_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace tarnvel {
namespace {

TEST(RunTurn, IsOneThreadsAtATimeAndTakenAgainByItsHolder) {
  std::optional<RunTurn> first(std::in_place);
  ASSERT_TRUE(first->held());
  {
    const RunTurn nested;  // a call from inside a hook of the holder's own run
    EXPECT_TRUE(nested.held());
  }

  std::atomic<bool> waiting{false};
  auto other = std::async(std::launch::async, [&] {
    waiting = true;
    const RunTurn turn;
    return turn.held();
  });
  while (!waiting) std::this_thread::yield();
  // The other thread stays in its wait while the turn is held, nested holds included.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  first.reset();
  EXPECT_TRUE(other.get());
}

TEST(RunTurn, AWaitEndsWithoutTheTurnWhenItsHookGivesUp) {
  std::optional<RunTurn> holder(std::in_place);
  auto giving_up = std::async(std::launch::async, [] {
    int asked = 0;
    const RunTurn turn([&asked] { return ++asked == 3; });
    return std::pair(turn.held(), asked);
  });
  const auto [held, asked] = giving_up.get();
  EXPECT_FALSE(held);
  EXPECT_EQ(asked, 3);

  // A hook that never gives up waits until the turn is free, and then has it.
  auto patient = std::async(std::launch::async, [] {
    const RunTurn turn([] { return false; });
    return turn.held();
  });
  EXPECT_EQ(patient.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  holder.reset();
  EXPECT_TRUE(patient.get());
}

}  // namespace
}  // namespace tarnvel
