#pragma once

#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "server/callback/ISynchronousCallback.h"
#include "shared/event/EventHandler.h"

namespace callback {

/// The asking side of a request: each answer becomes an event. It is shared with the request, so a waiter that gives up
/// just drops its pointer.
template <typename T>
class CSynchronousCallback final : public shared::event::CEventHandler, public ISynchronousCallback<T> {
public:
  static constexpr int kResult = 0;

  struct CSynchronousResult {
    bool Success = false;
    std::string ErrorMessage;
    T Result{};
  };

  void sendSuccess(const T& result) override { postEvent(kResult, CSynchronousResult{true, {}, result}); }
  void sendError(const std::string& errorMessage) override {
    postEvent(kResult, CSynchronousResult{false, errorMessage, {}});
  }

  /// The first answer, or nothing when none came in time. A stop point (shared::CStopRequest::CStopPoints).
  std::optional<CSynchronousResult> waitForResult(const boost::posix_time::time_duration& timeout) {
    if (waitForEvents(timeout) != kResult)
      return std::nullopt;
    return getEventData<CSynchronousResult>();
  }
};

}  // namespace callback
