#pragma once

#include "shared/event/ITimeEvent.h"

namespace shared::event {

/// A periodic timer keeps its cadence: a late owner gets the missed firings, one with each wait.
class CEventTimer : public ITimeEvent {
public:
  enum EPeriodicity { kPeriodic, kOneShot };

  /// Starts at once if there is a period.
  explicit CEventTimer(int id, EPeriodicity periodicity = kOneShot,
                       const boost::posix_time::time_duration& period = boost::posix_time::not_a_date_time);

  /// Fires after `period`, by default after the timer's own; throws CInvalidParameter if there is neither. A periodic
  /// timer then repeats with its own period if it was made with one, and ignores the call while it runs.
  void start(const boost::posix_time::time_duration& period = boost::posix_time::not_a_date_time);
  void stop();

  boost::posix_time::ptime getNextStopPoint() const override { return m_nextStopPoint; }
  void reset() override;
  bool canBeRemoved() const override { return !isStarted(); }
  int getId() const override { return m_id; }

private:
  bool isStarted() const { return !m_nextStopPoint.is_not_a_date_time(); }

  int m_id;
  EPeriodicity m_periodicity;
  bool m_takesPeriodFromStart;
  boost::posix_time::time_duration m_period;
  boost::posix_time::ptime m_nextStopPoint;
};

}  // namespace shared::event
