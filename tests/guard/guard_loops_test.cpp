// Several guards in one process: each is served by the loop of the thread
// that made it, whatever the others do. Two and three guards, started and
// destroyed in every order; guards on two threads, each handler on its own
// thread; a guard that stops from its handler frees its identifier for the
// next guard of this very process. Later starts come from threads of this
// process, over the real channel.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "guard/guard.h"
#include "runtime/eventloop.h"
#include "runtime/pollloop_unix.h"
#include "tests/common/process.h"

namespace {

using namespace std::chrono_literals;
using uniqueinstance::Guard;
using uniqueinstance::Outcome;
using uniqueinstance::StartResult;

// Tells the threads apart, as the guard does.
const void* ThisThread() {
  static thread_local char tag;
  return &tag;
}

// A guard of this process and what its handler saw: each request's first
// argument, and the thread the handler ran on.
struct Served {
  explicit Served(const std::string& identifier)
      : id(identifier), guard(identifier, [this](const uniqueinstance::Request& request) {
          threads.push_back(ThisThread());
          if (!request.arguments.empty() && request.arguments[0] == "stop") guard.Stop();
          return uniqueinstance::Reply{0, id};
        }) {}
  std::string id;
  std::vector<const void*> threads;
  Guard guard;
};

class GuardLoopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(FRuntime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", FRuntime.Path().c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_EQ(runtime::CurrentEventLoop(), nullptr);
  }

  std::string NewId() { return "Loops" + std::to_string(::getpid()) + "-" + std::to_string(++FLastId); }

  // A later start of identifier on a thread of its own.
  static std::future<StartResult> LaterStart(const std::string& identifier, const std::string& argument) {
    return std::async(std::launch::async, [identifier, argument] {
      uniqueinstance::Options options;
      options.responseLimit = 20s;
      Guard later(
          identifier, [](const uniqueinstance::Request&) { return uniqueinstance::Reply{}; }, options);
      uniqueinstance::Request request;
      request.arguments = {argument};
      return later.Start(request);
    });
  }

  // Runs a later start of identifier while this thread serves the guards
  // given (through their descriptors) and pumps loop, if any.
  static StartResult Deliver(const std::vector<Served*>& serving, const std::string& identifier,
                             const std::string& argument = "x", runtime::EventLoop* loop = nullptr) {
    std::future<StartResult> later = LaterStart(identifier, argument);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (later.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
      if (loop) loop->Pump(runtime::PumpMode::DontWait);
      std::vector<pollfd> fds;
      for (Served* s : serving)
        if (s->guard.Fd() >= 0) fds.push_back(pollfd{s->guard.Fd(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), 5);
      for (Served* s : serving) s->guard.Dispatch();
    }
    EXPECT_EQ(later.wait_for(0s), std::future_status::ready) << "the later start of " << identifier << " never ended";
    return later.get();
  }

  // Each guard takes a later start of its own identifier, on this thread,
  // and only its own.
  static void EachServesItsOwn(const std::vector<Served*>& serving) {
    for (Served* s : serving) {
      const std::size_t before = s->threads.size();
      const StartResult result = Deliver(serving, s->id);
      ASSERT_EQ(result.outcome, Outcome::Delivered) << s->id << ": " << result.error;
      EXPECT_EQ(result.reply.text, s->id);
      ASSERT_EQ(s->threads.size(), before + 1) << s->id << " did not handle its own start";
      EXPECT_EQ(s->threads.back(), ThisThread());
    }
  }

  testing_support::TempDir FRuntime;
  int FLastId = 0;
};

// The order of starts and of destructions: every permutation of n guards.
std::vector<std::vector<int>> Orders(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::vector<int>> all;
  do all.push_back(order);
  while (std::next_permutation(order.begin(), order.end()));
  return all;
}

TEST_F(GuardLoopsTest, GuardsStartedAndDestroyedInEveryOrderEachServeTheirOwn) {
  for (int n : {2, 3}) {
    for (const std::vector<int>& starts : Orders(n)) {
      for (const std::vector<int>& ends : Orders(n)) {
        SCOPED_TRACE("guards " + std::to_string(n) + ", started " + ::testing::PrintToString(starts) + ", destroyed " +
                     ::testing::PrintToString(ends));
        std::vector<std::unique_ptr<Served>> guards;
        for (int i = 0; i < n; ++i) guards.push_back(std::make_unique<Served>(NewId()));
        std::set<int> fds;
        for (int i : starts) {
          ASSERT_EQ(guards[i]->guard.Start({}).outcome, Outcome::First);
          EXPECT_GE(guards[i]->guard.Fd(), 0) << "each guard has a loop of its own";
          fds.insert(guards[i]->guard.Fd());
        }
        EXPECT_EQ(fds.size(), static_cast<std::size_t>(n)) << "no two guards share a descriptor";
        EXPECT_EQ(runtime::CurrentEventLoop(), nullptr) << "a guard's own loop is no thread's current loop";

        std::vector<Served*> alive;
        for (auto& g : guards) alive.push_back(g.get());
        ASSERT_NO_FATAL_FAILURE(EachServesItsOwn(alive));
        for (int i : ends) {
          const std::string gone = guards[i]->id;
          std::erase(alive, guards[i].get());
          guards[i].reset();
          ASSERT_NO_FATAL_FAILURE(EachServesItsOwn(alive));
          // The destroyed guard's identifier is free: its next start is first.
          EXPECT_EQ(Deliver(alive, gone).outcome, Outcome::First) << gone;
        }
        // A guard made after all of them starts and serves as the first did.
        Served next(NewId());
        ASSERT_EQ(next.guard.Start({}).outcome, Outcome::First);
        ASSERT_NO_FATAL_FAILURE(EachServesItsOwn({&next}));
      }
    }
  }
}

// One guard on a worker thread and one on the main thread, made in either
// order and ended in either order: each handler runs on the thread of its
// guard. The main thread runs a loop of the GUI class library's kind (its
// current loop), which serves the guard made there; the worker has none,
// and its guard brings its own.
TEST_F(GuardLoopsTest, GuardsOnTwoThreadsAreEachHandledOnTheirOwnThread) {
  runtime::EventLoop mainLoop;
  runtime::PollLoop backEnd(mainLoop);
  mainLoop.HandOver(backEnd);
  runtime::SetCurrentEventLoop(&mainLoop);
  struct Case {
    const char* what;
    bool workerFirst;
    bool workerEndsFirst;
  };
  for (const Case& c :
       {Case{"worker's made first, ends first", true, true}, Case{"worker's made first, ends last", true, false},
        Case{"main's made first, ends first", false, false}, Case{"main's made first, ends last", false, true}}) {
    SCOPED_TRACE(c.what);
    const std::string workerId = NewId(), mainId = NewId();
    std::unique_ptr<Served> onMain;
    if (!c.workerFirst) {
      onMain = std::make_unique<Served>(mainId);
      ASSERT_EQ(onMain->guard.Start({}).outcome, Outcome::First);
    }
    // The worker makes its guard, serves it until it is stopped, and
    // reports what its handler saw.
    std::promise<Guard*> made;
    std::atomic<const void*> workerThread{nullptr};
    std::vector<const void*> workerHandled;
    std::thread worker([&] {
      workerThread = ThisThread();
      Served served(workerId);
      const StartResult start = served.guard.Start({});
      EXPECT_EQ(start.outcome, Outcome::First);
      EXPECT_GE(served.guard.Fd(), 0) << "no loop of the main thread's on this one";
      made.set_value(&served.guard);
      served.guard.Serve();
      workerHandled = served.threads;
    });
    Guard* onWorker = made.get_future().get();
    if (c.workerFirst) {
      onMain = std::make_unique<Served>(mainId);
      ASSERT_EQ(onMain->guard.Start({}).outcome, Outcome::First);
    }
    EXPECT_EQ(onMain->guard.Fd(), -1) << "the main thread's loop serves the guard made there";
    EXPECT_THROW(onWorker->Dispatch(), std::logic_error) << "a guard is used only on its own thread";

    // A start to each, the main thread serving its own meanwhile.
    StartResult toMain = Deliver({}, mainId, "x", &mainLoop);
    EXPECT_EQ(toMain.outcome, Outcome::Delivered) << toMain.error;
    EXPECT_EQ(toMain.reply.text, mainId);
    ASSERT_EQ(onMain->threads.size(), 1u);
    EXPECT_EQ(onMain->threads[0], ThisThread());

    auto endWorker = [&] {
      const StartResult stop = Deliver({}, workerId, "stop", &mainLoop);
      EXPECT_EQ(stop.outcome, Outcome::Delivered) << stop.error;
      EXPECT_EQ(stop.reply.text, workerId);
      worker.join();
      ASSERT_EQ(workerHandled.size(), 1u);
      EXPECT_EQ(workerHandled[0], workerThread.load()) << "the worker's handler ran on another thread";
    };
    if (c.workerEndsFirst) {
      endWorker();
      toMain = Deliver({}, mainId, "y", &mainLoop);
      EXPECT_EQ(toMain.outcome, Outcome::Delivered) << toMain.error;
      onMain.reset();
    } else {
      onMain.reset();
      endWorker();
    }
    EXPECT_EQ(Deliver({}, mainId, "z", &mainLoop).outcome, Outcome::First);
  }
  runtime::SetCurrentEventLoop(nullptr);
}

// A handler that stops its guard frees the identifier before the guard is
// destroyed: the next guard of this process for it is the first instance.
TEST_F(GuardLoopsTest, StopFromTheHandlerFreesTheIdentifierForTheNextGuardOfTheProcess) {
  const std::string id = NewId();
  Served first(id);
  ASSERT_EQ(first.guard.Start({}).outcome, Outcome::First);
  const StartResult stop = Deliver({&first}, id, "stop");
  ASSERT_EQ(stop.outcome, Outcome::Delivered) << stop.error;
  EXPECT_EQ(stop.reply.text, id) << "the request that stopped the guard still has its reply";
  EXPECT_FALSE(first.guard.Serving());

  uniqueinstance::Options quick;
  quick.responseLimit = 3s;
  Guard next(
      id, [](const uniqueinstance::Request&) { return uniqueinstance::Reply{}; }, quick);
  const StartResult again = next.Start({});
  EXPECT_EQ(again.outcome, Outcome::First) << again.error;
}

}  // namespace
