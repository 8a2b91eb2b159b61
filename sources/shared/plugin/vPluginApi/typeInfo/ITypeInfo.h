#pragma once

#include "shared/DataContainer.h"

namespace shared::plugin::vPluginApi::typeInfo {

/// Which values a keyword accepts, beyond its data type. The JSON is stored with the keyword and read by web clients.
class ITypeInfo {
public:
  virtual ~ITypeInfo() = default;

  virtual CDataContainer serialize() const = 0;
};

}  // namespace shared::plugin::vPluginApi::typeInfo
