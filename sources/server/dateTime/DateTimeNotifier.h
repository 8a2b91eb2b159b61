#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <Poco/Timestamp.h>

namespace dateTime {

/// Posts a CDateTimeContainer to the notification centre at every whole minute, from a thread of its own.
class CDateTimeNotifier {
public:
  using Clock = std::function<Poco::Timestamp()>;

  explicit CDateTimeNotifier(Clock now = [] { return Poco::Timestamp(); }) : m_now(std::move(now)) {}
  ~CDateTimeNotifier() { stop(); }

  /// At most once.
  void start();

  /// Waits for a tick that is being posted; none follows.
  void stop();

private:
  void run();
  bool sleepUntil(const Poco::Timestamp& moment);

  const Clock m_now;
  std::mutex m_mutex;  // guards m_stopping
  std::condition_variable m_stopRequested;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace dateTime
