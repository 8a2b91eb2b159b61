#include "server/location/IpApiAutoLocation.h"

#include <Poco/URI.h>

#include "shared/HttpMethods.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace location {

using shared::exception::CException;

constexpr std::chrono::seconds kStopBound(100);

CIpApiAutoLocation::CIpApiAutoLocation(std::string baseAddress)
    : m_baseAddress(std::move(baseAddress)), m_host(Poco::URI(m_baseAddress).getHost()) {}

CIpApiAutoLocation::~CIpApiAutoLocation() {
  if (m_thread)
    m_thread->stopLogged(kStopBound);
}

void CIpApiAutoLocation::tryAutoLocate(Completion completion) {
  m_completion = std::move(completion);
  m_thread.emplace("Auto-location", [this](const shared::CStopRequest& stop) { run(stop); });
}

void CIpApiAutoLocation::waitForAnswer() {
  if (m_thread)
    m_thread->join();
}

void CIpApiAutoLocation::run(const shared::CStopRequest& stop) {
  const shared::CStopRequest::CStopPoints stopPoints(stop);
  try {
    m_completion(requestLocation());
  } catch (const std::exception& exception) {
    VIRELO_LOG(warning) << "Unable to get location via " << m_host << " service : " << exception.what();
  }
}

shared::CDataContainer CIpApiAutoLocation::requestLocation() const {
  const auto answer = shared::CHttpMethods::sendGetRequest(m_baseAddress + "json/?fields=status,lat,lon,timezone");
  const auto status = answer.get<std::string>("status");
  if (status == "fail")
    throw CException(m_host + " service failed with error : " + answer.getWithDefault<std::string>("message", ""));
  if (status != "success")
    throw CException(m_host + " service returned unknown error : " + answer.serialize());

  shared::CDataContainer location;
  location.set("latitude", answer.get<double>("lat"));
  location.set("longitude", answer.get<double>("lon"));
  location.set("altitude", 0.0);
  location.set("timezone", answer.get<std::string>("timezone"));
  return location;
}

}  // namespace location
