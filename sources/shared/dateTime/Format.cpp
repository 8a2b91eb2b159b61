#include "shared/dateTime/Format.h"

#include <memory>
#include <sstream>

#include <boost/date_time/posix_time/posix_time_io.hpp>

namespace shared::dateTime {

std::string formatDateTime(const boost::posix_time::ptime& dateTime, const std::string& format) {
  std::ostringstream text;
  text.imbue({text.getloc(), std::make_unique<boost::posix_time::time_facet>(format.c_str()).release()});
  text << dateTime;
  return text.str();
}

}  // namespace shared::dateTime
