// Commands that answer later: a slow command runs on its worker while other calls still answer,
// answers come back on the "UI thread", and shutdown joins the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/host.h"
#include "bridge/dispatch.h"
#include "bridge/testing/ui_loop.h"
#include "bridge/worker.h"

using hinto::Json;

namespace {

// Lets a test hold a worker's job until it says so.
class Gate {
 public:
  void open() {
    {
      // Setting the flag under the mutex keeps a waiter from seeing it false and then going to
      // sleep after the notification has passed.
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    // The predicate covers spurious wake-ups and an open() that came before wait(). Nothing closes
    // the gate again, so later waits return at once.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(AsyncBridge, ASecondCommandAnswersWhileASlowOneRuns) {
  hinto::testing::FakeHost host;
  hinto::Worker& worker = host.make_worker("slow");
  Gate gate;
  // Written on the worker and read on the test's thread.
  std::atomic<std::thread::id> slow_thread{};
  hinto::CommandTable table;
  table.add_async("slow", [&](const hinto::Args&, hinto::Completion done) {
    // The handler returns without answering; the completion moves into the worker, which calls it
    // with the job's result. The job refers to `gate` and `slow_thread` by reference, so both must
    // outlive it.
    worker.run(
        [&] {
          slow_thread = std::this_thread::get_id();
          gate.wait();
          return hinto::CommandResult(Json("slow done"));
        },
        std::move(done));
  });
  table.add("quick", [](const hinto::Args&) -> hinto::CommandResult { return Json("quick done"); });

  std::vector<std::string> answers;
  std::set<std::thread::id> answered_on;
  // No lock guards these containers, because answers are expected on this thread only; the
  // recorded thread ids check just that.
  auto record = [&](hinto::CommandResult r) {
    answers.push_back(r.ok() ? r->get<std::string>() : r.error());
    answered_on.insert(std::this_thread::get_id());
  };
  const std::string key = "k";
  hinto::dispatch_call(table, Json{{"cmd", "slow"}, {"key", key}}, key, record);
  hinto::dispatch_call(table, Json{{"cmd", "quick"}, {"key", key}}, key, record);
  // The gate is still closed here, so the slow job cannot have finished, and the quick answer
  // arrived inside dispatch_call without the loop running.
  EXPECT_EQ(answers, std::vector<std::string>{"quick done"}) << "the quick call must not wait for the slow one";

  gate.open();
  // The slow answer waits in the loop until this thread runs it.
  ASSERT_TRUE(host.loop.run_until([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers.back(), "slow done");
  // Every answer arrived on this (the "UI") thread, none on the worker.
  EXPECT_EQ(answered_on, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_NE(slow_thread.load(), std::this_thread::get_id());
}

TEST(AsyncBridge, AWorkerRunsItsJobsInCallOrder) {
  hinto::testing::FakeHost host;
  hinto::Worker& worker = host.make_worker("ordered");
  std::vector<int> ran, answered;
  // Only the worker appends to `ran`, and the test reads it after the last answer has arrived, so
  // the plain vector needs no lock.
  for (int i = 0; i < 20; ++i)
    worker.run([&ran, i] { ran.push_back(i); return hinto::CommandResult(Json(i)); },
               [&answered](hinto::CommandResult r) { answered.push_back(r->get<int>()); });
  ASSERT_TRUE(host.loop.run_until([&] { return answered.size() == 20; }));
  std::vector<int> want(20);
  for (int i = 0; i < 20; ++i) want[i] = i;
  EXPECT_EQ(answered, want);
  EXPECT_EQ(ran, want);
}

TEST(AsyncBridge, StopFinishesTheRunningJobDropsTheRestAndJoins) {
  hinto::testing::UiLoop loop;
  hinto::Workers workers(loop.poster());
  hinto::Worker& worker = workers.make("w");
  // `started` proves that the first job is running before the stop begins; `release` keeps it
  // running until the stop is under way.
  Gate started, release;
  std::atomic<bool> first_finished = false, second_ran = false;
  std::vector<std::string> answers;
  worker.run([&] {
    started.open();
    release.wait();
    first_finished = true;
    return hinto::CommandResult(Json(1));
  }, [&](hinto::CommandResult) { answers.push_back("first"); });
  // Queued behind the blocked job on the same worker, this is the one the stop must drop.
  worker.run([&] { second_ran = true; return hinto::CommandResult(Json(2)); },
             [&](hinto::CommandResult) { answers.push_back("second"); });
  // Without this wait the stop could come before the first job began, and the test would no longer
  // cover a running job.
  started.wait();
  // stop_all blocks until the running job ends, and this thread is the one that must release that
  // job, so the call needs a thread of its own.
  std::thread stopper([&] { workers.stop_all(); });
  // Releasing before the worker is marked as stopping would let it go on to the second job.
  ASSERT_TRUE(loop.run_until([&] { return worker.stopping(); }));
  release.open();
  stopper.join();  // returns only once the running job is done and the thread joined
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(second_ran);
  // Answers of jobs that finished during shutdown are not delivered; later calls are refused.
  loop.run_until([] { return false; }, std::chrono::milliseconds(0));
  EXPECT_TRUE(answers.empty());
  // The refusal is given inside run() itself: the text is there on the next line although the loop
  // is not run again.
  worker.run([] { return hinto::CommandResult(Json(3)); },
             [&](hinto::CommandResult r) { answers.push_back(r.ok() ? "ran" : r.error()); });
  EXPECT_EQ(answers, std::vector<std::string>{"the host is shutting down"});
}

TEST(AsyncBridge, AnswerIsGivenOnceAndThrowingHandlersAnswerWithTheReason) {
  hinto::CommandTable table;
  table.add_async("twice", [](const hinto::Args&, hinto::Completion done) {
    done(Json(1));
    done(Json(2));
  });
  table.add_async("throws_after", [](const hinto::Args&, hinto::Completion done) {
    done(Json("ok"));
    throw std::runtime_error("late");
  });
  table.add_async("throws", [](const hinto::Args&, hinto::Completion) { throw std::runtime_error("bad state"); });
  // An answer already given wins: the second done() and the late exception are both ignored. Only
  // "throws", which never answered, has its exception turned into the answer.
  for (const char* name : {"twice", "throws_after", "throws"}) {
    int count = 0;
    // A start value that no handler gives, so a missing answer cannot pass for a real one.
    hinto::CommandResult last = hinto::err("none");
    table.call(name, Json::object(), [&](hinto::CommandResult r) {
      ++count;
      last = std::move(r);
    });
    EXPECT_EQ(count, 1) << name;
    if (std::string(name) == "throws") {
      EXPECT_EQ(last.error(), "command `throws` failed: bad state");
    }
  }
}

TEST(BridgeKey, ComesFromTheSystemsRandomSourceWith256Bits) {
  std::set<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    auto key = hinto::new_bridge_key();
    ASSERT_TRUE(key.ok()) << key.error();
    // Each hex digit carries 4 bits, so 64 digits make 256 bits.
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    keys.insert(*key);
  }
  // A repeat among four random 256-bit keys is practically impossible, so a smaller set would mean
  // that the source is not random.
  EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
