#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "shared/DataContainer.h"
#include "shared/plugin/vPluginApi/Enums.h"
#include "shared/plugin/vPluginApi/StandardCapacity.h"

namespace shared::plugin::vPluginApi::historization {

/// A keyword of a device (one measured value or one command) together with its current value. It has no lock: while
/// one thread changes the value, no other may use the object.
class IHistorizable {
public:
  virtual ~IHistorizable() = default;

  /// The keyword's name, unique within its device.
  virtual const std::string& getKeyword() const = 0;
  virtual const CStandardCapacity& getCapacity() const = 0;
  virtual const EKeywordAccessMode& getAccessMode() const = 0;

  /// The value as it is stored, and as web clients and scripts see it.
  virtual std::string formatValue() const = 0;

  virtual const EMeasureType& getMeasureType() const = 0;
  virtual CDataContainer getTypeInfo() const = 0;
  virtual const EHistoryDepth& getHistoryDepth() const = 0;
};

using HistorizablePointer = boost::shared_ptr<const IHistorizable>;
using Historizables = std::vector<HistorizablePointer>;

}  // namespace shared::plugin::vPluginApi::historization
