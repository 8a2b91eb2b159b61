#pragma once

#include "server/web/rest/service/IRestService.h"

class IRunningInformation;

namespace dateTime {
class CTimeZoneDatabase;
}

namespace web::rest::service {

/// "system": facts about the machine and the running server, and the lists that configuration forms offer.
class CSystem : public IRestService {
public:
  /// Throws CNullReference unless the service locator has the running information.
  explicit CSystem(boost::shared_ptr<const dateTime::CTimeZoneDatabase> timezoneDatabase);

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getBinding(const Words& words) const;
  Answer getSystemInformation() const;
  Answer getCurrentTime() const;
  Answer getVirtualDevicesSupportedCapacities() const;
  Answer getSerialPorts() const;
  Answer getSupportedTimezones() const;

  const boost::shared_ptr<const IRunningInformation> m_runningInformation;
  const boost::shared_ptr<const dateTime::CTimeZoneDatabase> m_timezoneDatabase;
};

}  // namespace web::rest::service
