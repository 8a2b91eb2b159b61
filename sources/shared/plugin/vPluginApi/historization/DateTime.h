#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "shared/currentTime/Provider.h"
#include "shared/plugin/vPluginApi/StandardCapacities.h"
#include "shared/plugin/vPluginApi/historization/SingleHistorizableData.h"

namespace shared::plugin::vPluginApi::historization {

/// At first it holds the current time.
class CDateTime : public CSingleHistorizableData<boost::posix_time::ptime> {
public:
  CDateTime(const std::string& keyword, const EKeywordAccessMode& accessMode,
            const EMeasureType& measureType = EMeasureType::kAbsolute,
            const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CSingleHistorizableData(keyword, CStandardCapacities::DateTime(), accessMode, currentTime::Provider().now(),
                                measureType, typeInfo::CEmptyTypeInfo::Empty, historyDepth) {}
};

}  // namespace shared::plugin::vPluginApi::historization
