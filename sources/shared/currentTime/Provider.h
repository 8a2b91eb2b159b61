#pragma once

#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

namespace shared::currentTime {

/// A clock. Any thread may call.
class ICurrentTime {
public:
  virtual ~ICurrentTime() = default;

  virtual boost::posix_time::ptime now() const = 0;
};

/// The local wall clock, to the microsecond.
class Local : public ICurrentTime {
public:
  boost::posix_time::ptime now() const override;
};

class CProvider {
public:
  explicit CProvider(boost::shared_ptr<ICurrentTime> source) : m_source(std::move(source)) {}

  /// Throws CNullReference when there is no source.
  boost::posix_time::ptime now() const;

private:
  const boost::shared_ptr<ICurrentTime> m_source;
};

/// The clock of the process: Provider().now().
const CProvider& Provider();

}  // namespace shared::currentTime
