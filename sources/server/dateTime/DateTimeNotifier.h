#pragma once

#include <functional>
#include <optional>

#include <Poco/Timestamp.h>

#include "shared/NamedThread.h"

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
  void run(const shared::CStopRequest& stop) const;

  const Clock m_now;
  bool m_stopped = false;
  std::optional<shared::CNamedThread> m_thread;
};

}  // namespace dateTime
