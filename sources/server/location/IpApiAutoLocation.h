#pragma once

#include <optional>
#include <string>

#include "server/location/IAutoLocation.h"
#include "shared/NamedThread.h"

namespace location {

/// Asks a web service where the house's public address is, on a thread of its own. Destruction abandons a request that
/// is under way.
class CIpApiAutoLocation : public IAutoLocation {
public:
  explicit CIpApiAutoLocation(std::string baseAddress = "http://geolocation.virelo.invalid/");
  ~CIpApiAutoLocation() override;

  /// At most once.
  void tryAutoLocate(Completion completion) override;

  /// Returns once the answer, or the failure, has been dealt with.
  void waitForAnswer();

private:
  void run(const shared::CStopRequest& stop);
  shared::CDataContainer requestLocation() const;

  const std::string m_baseAddress;
  const std::string m_host;
  Completion m_completion;
  std::optional<shared::CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace location
