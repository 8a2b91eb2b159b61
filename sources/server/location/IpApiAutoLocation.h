#pragma once

#include <string>

#include "server/location/IAutoLocation.h"
#include "shared/ThreadBase.h"

namespace location {

/// Asks a web service where the house's public address is. Destruction abandons a request that is under way.
class CIpApiAutoLocation : public IAutoLocation, public shared::CThreadBase {
public:
  explicit CIpApiAutoLocation(std::string baseAddress = "http://geolocation.virelo.invalid/");
  ~CIpApiAutoLocation() override;

  /// At most once.
  void tryAutoLocate(Completion completion) override;

private:
  void doWork() override;
  shared::CDataContainer requestLocation() const;

  const std::string m_baseAddress;
  const std::string m_host;
  Completion m_completion;
};

}  // namespace location
