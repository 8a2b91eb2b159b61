#pragma once

#include <string>
#include <utility>

#include "shared/plugin/vPluginApi/Enums.h"

namespace shared::plugin::vPluginApi {

/// What a keyword measures or controls. Beside those of CStandardCapacities, a plugin may declare any of its own.
class CStandardCapacity {
public:
  CStandardCapacity(std::string name, std::string unit, const EKeywordDataType& type)
      : m_name(std::move(name)), m_unit(std::move(unit)), m_type(type) {}

  const std::string& getName() const { return m_name; }
  const std::string& getUnit() const { return m_unit; }
  const EKeywordDataType& getType() const { return m_type; }

private:
  std::string m_name;
  std::string m_unit;
  EKeywordDataType m_type;
};

}  // namespace shared::plugin::vPluginApi
