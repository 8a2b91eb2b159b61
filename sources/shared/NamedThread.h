#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shared {

/// Thrown by a wait that a stop request ends (see CStopRequest::CStopPoints). It is no std::exception, so that the
/// handlers of failures let it pass; a CNamedThread's body that it leaves ends quietly.
struct CStopped {};

/// What a thread's body sees of its owner's stop request. Only the thread itself waits on it.
class CStopRequest {
public:
  bool isRequested() const { return m_requested; }

  /// Waits that long, or until the stop is requested; whether it is.
  bool waitFor(std::chrono::steady_clock::duration duration) const;
  bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

  /// While it lives, the waits of the thread that made it, however deep in what the body calls, are stop points: a wait
  /// on a CEventHandler, an HTTP request, pause(), throwIfRequested() throw CStopped once `request` is requested. For a
  /// body whose work, such as a task's, waits where its owner cannot reach. Made and destroyed by the same thread.
  class CStopPoints {
  public:
    explicit CStopPoints(const CStopRequest& request);
    ~CStopPoints();
    CStopPoints(const CStopPoints&) = delete;
    CStopPoints& operator=(const CStopPoints&) = delete;

  private:
    const CStopRequest* const m_previous;
  };

  /// While it lives, the stop request of the calling thread's stop points also calls `wake`, on the requesting thread,
  /// so that a wait of the calling thread's own ends; `wake` may lock what the waiter locks, but not wait for it. On a
  /// thread without stop points it does nothing.
  class CWake {
  public:
    explicit CWake(std::function<void()> wake);
    ~CWake();
    CWake(const CWake&) = delete;
    CWake& operator=(const CWake&) = delete;

  private:
    const CStopRequest* const m_request;
    const std::function<void()> m_wake;
  };

  /// The request of the calling thread's stop points; null without them.
  static const CStopRequest* ofThisThread();

  /// Throws CStopped when the calling thread's stop points are requested to stop.
  static void throwIfRequested();

  /// Sleeps that long, or throws CStopped at the request of the calling thread's stop points.
  static void pause(std::chrono::steady_clock::duration duration);

private:
  friend class CNamedThread;

  mutable std::mutex m_mutex;  // guards m_ended and m_wakes, and is held while the wakes run
  mutable std::condition_variable m_changed;
  std::atomic<bool> m_requested = false;  // also read under a waiter's own lock, which m_mutex must not nest in
  bool m_ended = false;
  mutable std::vector<const std::function<void()>*> m_wakes;
};

/// One thread of the server's, started by the constructor and owned by whoever holds this: it carries its name in the
/// log and in the system (15 bytes of it), and ends when its body returns. The body runs until the stop is requested,
/// waiting on the CStopRequest that it is given, or on something that `wake` wakes. What it throws is logged, but for
/// CStopped.
///
/// Only the owner's thread calls stop() and the destructor; any thread may request the stop.
class CNamedThread {
public:
  using Body = std::function<void(const CStopRequest&)>;

  /// Throws std::system_error when no thread can be started.
  CNamedThread(std::string name, Body body, std::function<void()> wake = {});
  /// Requests the stop and waits for the end without limit, since the body uses what its owner is about to destroy;
  /// past kPatience it logs that it still waits.
  ~CNamedThread();
  CNamedThread(const CNamedThread&) = delete;
  CNamedThread& operator=(const CNamedThread&) = delete;

  static constexpr std::chrono::seconds kPatience{10};

  void requestStop();

  /// Requests the stop and waits up to `bound` for the end; whether it has ended. A thread that runs on is joined by
  /// the destructor.
  bool stop(std::chrono::steady_clock::duration bound);

  /// Waits without limit for the body to return by itself.
  void join();

  /// stop(bound), in the log: that it begins, and a warning when the thread runs past the bound.
  bool stopLogged(std::chrono::steady_clock::duration bound);

  const std::string& name() const { return m_name; }

private:
  void run(const Body& body);

  const std::string m_name;
  const std::function<void()> m_wake;
  CStopRequest m_stopRequest;
  std::thread m_thread;
};

}  // namespace shared
