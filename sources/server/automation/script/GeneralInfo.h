/*
 * Answers questions about the house and the server by key, over a location and a daylight provider
 * set at construction. Both members are const, so calls from several threads leave them in place.
 */
#pragma once

#include "server/automation/script/DayLightProvider.h"
#include "server/automation/script/IGeneralInfo.h"

namespace automation::script {

class CGeneralInfo : public IGeneralInfo {
public:
  CGeneralInfo(boost::shared_ptr<shared::ILocation> location, const dateTime::ITimeZoneProvider& timeZoneProvider,
               const shared::currentTime::CProvider& clock = shared::currentTime::Provider());

  std::string get(shared::script::vScriptApi::EInfoKey key) const override;

private:
  std::string lookUp(shared::script::vScriptApi::EInfoKey key) const;

  const boost::shared_ptr<shared::ILocation> m_location;
  const CDayLightProvider m_dayLight;
};

}  // namespace automation::script
