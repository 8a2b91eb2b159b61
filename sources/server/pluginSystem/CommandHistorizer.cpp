#include "server/pluginSystem/CommandHistorizer.h"

#include "server/database/entities/Entities.h"
#include "shared/plugin/vPluginApi/StandardUnits.h"

namespace pluginSystem {

namespace vApi = shared::plugin::vPluginApi;

namespace {

const vApi::CStandardCapacity& commandCapacity() {
  static const vApi::CStandardCapacity capacity("command", vApi::CStandardUnits::NoUnit(),
                                                vApi::EKeywordDataType::kString);
  return capacity;
}

}  // namespace

CCommandHistorizer::CCommandHistorizer(const database::entities::CKeyword& keyword, std::string command)
    : CHistorizable(keyword.name(), commandCapacity(), keyword.accessMode(), keyword.measure()),
      m_command(std::move(command)) {}

}  // namespace pluginSystem
