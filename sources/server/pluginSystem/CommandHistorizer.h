#pragma once

#include <string>

#include "shared/plugin/vPluginApi/historization/Historizable.h"

namespace database::entities {
struct CKeyword;
}

namespace pluginSystem {

/// A command, as a value of the keyword that it is sent to.
class CCommandHistorizer final : public shared::plugin::vPluginApi::historization::CHistorizable {
public:
  CCommandHistorizer(const database::entities::CKeyword& keyword, std::string command);

  std::string formatValue() const override { return m_command; }
  const std::string& command() const { return m_command; }

private:
  const std::string m_command;
};

}  // namespace pluginSystem
