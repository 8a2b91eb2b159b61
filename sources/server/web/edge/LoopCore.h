#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/web/edge/Descriptor.h"
#include "server/web/edge/Workers.h"

namespace shared {
class CNamedThread;
}

namespace web::edge {

using Clock = std::chrono::steady_clock;
/// The steady clock, or a test's.
using Now = std::function<Clock::time_point()>;

class CTimer;

/// The times at which something is late, in order. The loop's thread alone. Arming and disarming allocate nothing once
/// the most timers armed at once have been armed.
class CTimers {
public:
  /// Calls each timer due by then, the earliest first; a due timer is disarmed before it is called.
  void expire(Clock::time_point now);
  std::optional<Clock::time_point> next() const;

private:
  friend class CTimer;

  void add(CTimer& timer);
  void remove(CTimer& timer);
  /// Of the same time, the lowest key first, and of the same key the first armed.
  static bool isEarlier(const CTimer& timer, const CTimer& other);
  void put(std::size_t place, CTimer& timer);
  void rise(std::size_t place);
  void sink(std::size_t place);

  std::vector<CTimer*> m_armed;  // a binary heap, the earliest first; each timer knows its place in it
  std::uint64_t m_arms = 0;
};

/// One thing that can be late, and what is done once it is. Disarmed when it goes.
class CTimer {
public:
  CTimer(CTimers& timers, std::uint64_t key, std::function<void()> onDue)
      : m_timers(timers), m_key(key), m_onDue(std::move(onDue)) {}
  ~CTimer() { disarm(); }
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  /// Clock::time_point::max() disarms it.
  void arm(Clock::time_point at);
  void disarm() {
    if (m_at != Clock::time_point::max())
      m_timers.remove(*this);
  }
  std::optional<Clock::time_point> at() const {
    return m_at == Clock::time_point::max() ? std::nullopt : std::optional(m_at);
  }

private:
  friend class CTimers;

  CTimers& m_timers;
  const std::uint64_t m_key;
  const std::function<void()> m_onDue;
  Clock::time_point m_at = Clock::time_point::max();  // while it is disarmed
  std::uint64_t m_armedAs = 0;  // how many arms its timers had seen before its own, while it is armed
  std::size_t m_place = 0;      // in the heap, while it is armed
};

/// Work for the loop's thread, posted from any thread: it runs there, in the order posted, or is dropped unrun with
/// the mailbox once the loop has stopped.
class CMailbox {
public:
  class IPosted {
  public:
    virtual ~IPosted() = default;
    virtual void run() = 0;
  };

  CMailbox();

  template <typename Action>
  void post(Action action) {
    struct Posted final : IPosted {
      explicit Posted(Action&& what) : action(std::move(what)) {}
      void run() override { action(); }
      Action action;
    };
    push(std::make_unique<Posted>(std::move(action)));
  }

  /// Makes the loop take its turn, with nothing posted.
  void wake() const;

  int descriptor() const { return m_signal.get(); }
  /// Swaps what was posted into `posted`, which is emptied first and gives its room back to the mailbox.
  void take(std::vector<std::unique_ptr<IPosted>>& posted);

private:
  void push(std::unique_ptr<IPosted> posted);

  const CDescriptor m_signal;
  std::mutex m_mutex;  // guards m_posted
  std::vector<std::unique_ptr<IPosted>> m_posted;
};

/// What a loop's thread owns beside the connections, and knows nothing of HTTP: the poll, the timers, the mailbox and
/// the keys that are to have another turn without waiting for the poll. A key names what the owner serves; one key is
/// the mailbox's own. start and stop may be called by any thread, the rest on the loop's thread alone.
class CLoopCore {
public:
  /// What is told of each turn, on the loop's thread.
  class IOwner {
  public:
    virtual ~IOwner() = default;
    /// The descriptor watched under that key is ready, or the key was given another turn.
    virtual void onReady(std::uint64_t key) = 0;
    /// The mailbox was woken, before what was posted runs.
    virtual void onWoken() = 0;
  };

  /// The workers must outlive the loop. A wake takes at most `eventsAtOnce` of the poll's events; a read brings at most
  /// `blockSize` bytes.
  CLoopCore(CWorkers& workers, Now now, int eventsAtOnce, std::size_t blockSize);
  ~CLoopCore();
  CLoopCore(const CLoopCore&) = delete;
  CLoopCore& operator=(const CLoopCore&) = delete;

  static constexpr std::uint64_t kMailboxKey = ~std::uint64_t{0};

  /// Runs the loop on a thread of that name until stop, which is a request of its own, seen at the next wake.
  void start(IOwner& owner, std::string name);
  /// Returns once the thread has ended; what was posted and has not run is dropped.
  void stop();

  Clock::time_point now() const { return m_now(); }
  CTimers& timers() { return m_timers; }
  const std::shared_ptr<CMailbox>& mailbox() const { return m_mailbox; }
  /// What a read brings, of any connection; never zero-filled.
  std::vector<char>& block() { return m_block; }

  /// Watches a descriptor for these poll events, under its key; `watched` holds what it is watched for, and is none
  /// while it is not. No events stop the watch. False when the poll refuses, as errno says.
  bool watch(int descriptor, std::uint64_t key, std::optional<std::uint32_t>& watched, std::uint32_t events);

  /// The key has its turn again once the ready ones have had theirs, without waiting for the poll.
  void giveTurn(std::uint64_t key) { m_turnsDue.push_back(key); }
  void takeTurnBack(std::uint64_t key);

  /// Runs `work` on a worker, then `done(result)` on the loop; what `work` throws is given to `failed`, on the worker,
  /// whose result is then the one. `done` never runs once the loop has stopped.
  template <typename Work, typename Failed, typename Done>
  void onWorker(Work work, Failed failed, Done done) {
    onWorkerPosting(
        [work = std::move(work), failed = std::move(failed), done = std::move(done)](CMailbox& mailbox) mutable {
          using Result = decltype(work());
          std::optional<Result> result;
          try {
            result.emplace(work());
          } catch (const std::exception& exception) {
            result.emplace(failed(exception));
          }
          mailbox.post([done, result = std::move(*result)]() mutable { done(result); });
        });
  }

  /// Runs `work(mailbox)` on a worker, which posts what it has to the loop as it goes. It must not throw.
  template <typename Work>
  void onWorkerPosting(Work work) {
    m_workers.submit([mailbox = m_mailbox, work = std::move(work)]() mutable { work(*mailbox); });
  }

private:
  void run(IOwner& owner);
  int waitingTime() const;

  const Now m_now;
  CWorkers& m_workers;
  const int m_eventsAtOnce;
  const CDescriptor m_epoll;
  const std::shared_ptr<CMailbox> m_mailbox;  // shared with the workers and whoever posts, who may outlive the loop
  CTimers m_timers;
  // Both keep their room from one wake to the next, so that a turn allocates nothing.
  std::vector<std::uint64_t> m_turnsDue;    // in the order given, a key perhaps more than once
  std::vector<std::uint64_t> m_turnsTaken;  // those of this wake, each once, in the order of the keys
  std::vector<char> m_block;
  std::atomic<bool> m_isStopping{false};
  std::unique_ptr<shared::CNamedThread> m_thread;
};

}  // namespace web::edge
