#pragma once

#include <mutex>

#include "server/dateTime/TimeZoneDatabase.h"

namespace dataAccessLayer {
class IConfigurationManager;
}

namespace dateTime {

/// The zone that is stored with the location, or the default one when none is.
class CTimeZoneProvider : public ITimeZoneProvider {
public:
  CTimeZoneProvider(boost::shared_ptr<dataAccessLayer::IConfigurationManager> configurationManager,
                    boost::shared_ptr<const CTimeZoneDatabase> database, std::string defaultId);

  TimeZonePointer get() const override;

private:
  std::string configuredId() const;

  const boost::shared_ptr<dataAccessLayer::IConfigurationManager> m_configurationManager;
  const boost::shared_ptr<const CTimeZoneDatabase> m_database;
  const std::string m_defaultId;

  mutable std::mutex m_mutex;  // guards the two below
  mutable std::string m_lastId;
  mutable TimeZonePointer m_lastZone;
};

/// Always the same zone.
class CTimeZoneProviderFromId : public ITimeZoneProvider {
public:
  explicit CTimeZoneProviderFromId(const std::string& id, const CTimeZoneDatabase& database = {})
      : m_zone(database.fromId(id)) {}

  TimeZonePointer get() const override { return m_zone; }

private:
  const TimeZonePointer m_zone;
};

}  // namespace dateTime
