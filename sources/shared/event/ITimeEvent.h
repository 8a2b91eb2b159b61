#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace shared::event {

/// Something that falls due on the clock of currentTime::Provider. Belongs to the thread that owns its event handler.
class ITimeEvent {
public:
  virtual ~ITimeEvent() = default;

  /// not_a_date_time while idle.
  virtual boost::posix_time::ptime getNextStopPoint() const = 0;
  /// Called by the handler right after the event has fired.
  virtual void reset() = 0;
  virtual bool canBeRemoved() const = 0;
  virtual int getId() const = 0;
};

}  // namespace shared::event
