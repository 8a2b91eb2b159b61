#pragma once

#include "shared/event/ITimeEvent.h"

namespace shared::event {

class CEventTimePoint : public ITimeEvent {
public:
  /// Throws CInvalidParameter unless the time is in the future, or not_a_date_time for a point that never fires.
  CEventTimePoint(int id, const boost::posix_time::ptime& dateTime);

  boost::posix_time::ptime getNextStopPoint() const override { return m_stopPoint; }
  void reset() override { m_stopPoint = boost::posix_time::not_a_date_time; }
  bool canBeRemoved() const override { return m_stopPoint.is_not_a_date_time(); }
  int getId() const override { return m_id; }

private:
  int m_id;
  boost::posix_time::ptime m_stopPoint;
};

}  // namespace shared::event
