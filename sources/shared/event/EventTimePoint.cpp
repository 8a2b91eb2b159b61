#include "shared/event/EventTimePoint.h"

#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"

namespace shared::event {

CEventTimePoint::CEventTimePoint(int id, const boost::posix_time::ptime& dateTime) : m_id(id), m_stopPoint(dateTime) {
  if (!dateTime.is_not_a_date_time() && (dateTime.is_special() || dateTime <= currentTime::Provider().now()))
    throw exception::CInvalidParameter("Provided dateTime value is not valid, or not in the future");
}

}  // namespace shared::event
