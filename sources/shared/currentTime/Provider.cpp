#include "shared/currentTime/Provider.h"

#include <memory>

#include <boost/smart_ptr/make_shared_object.hpp>

#include "shared/exception/Exception.h"

namespace shared::currentTime {

boost::posix_time::ptime Local::now() const {
  return boost::posix_time::microsec_clock::local_time();
}

boost::posix_time::ptime CProvider::now() const {
  if (!m_source)
    throw exception::CNullReference("Current time");
  return m_source->now();
}

const CProvider& Provider() {
  // Never destroyed: the destructors of other static objects ask for the time.
  static const auto* const provider = std::make_unique<CProvider>(boost::make_shared<Local>()).release();
  return *provider;
}

}  // namespace shared::currentTime
