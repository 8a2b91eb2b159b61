#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace shared {

/// What a thread's body sees of its owner's stop request. Only the thread itself waits on it.
class CStopRequest {
public:
  bool isRequested() const;

  /// Waits that long, or until the stop is requested; whether it is.
  bool waitFor(std::chrono::steady_clock::duration duration) const;
  bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

private:
  friend class CNamedThread;

  mutable std::mutex m_mutex;  // guards m_requested and m_ended
  mutable std::condition_variable m_changed;
  bool m_requested = false;
  bool m_ended = false;
};

/// One thread of the server's, started by the constructor and owned by whoever holds this: it carries its name in the
/// log and in the system (15 bytes of it), and ends when its body returns. The body runs until the stop is requested,
/// waiting on the CStopRequest that it is given, or on something that `wake` wakes. What it throws is logged.
///
/// Only the owner's thread calls stop() and the destructor; any thread may request the stop.
class CNamedThread {
public:
  using Body = std::function<void(const CStopRequest&)>;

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

  const std::string& name() const { return m_name; }

private:
  void run(const Body& body);

  const std::string m_name;
  const std::function<void()> m_wake;
  CStopRequest m_stopRequest;
  std::thread m_thread;
};

}  // namespace shared
