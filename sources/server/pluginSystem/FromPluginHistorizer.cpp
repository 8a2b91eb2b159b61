#include "server/pluginSystem/FromPluginHistorizer.h"

#include "plugin_IPC/pluginToVirelo.pb.h"

namespace pluginSystem {

namespace vApi = shared::plugin::vPluginApi;

namespace {

// Every value repeats its keyword's description, and most have no type information: those cost no parse.
shared::CDataContainer typeInfoFrom(const std::string& text) {
  return text.empty() || text == "{}" ? shared::CDataContainer() : shared::CDataContainer(text);
}

const std::string& noValue() {
  static const std::string empty;
  return empty;
}

vApi::EHistoryDepth historyDepthFrom(const std::string& name) {
  return name.empty() ? vApi::EHistoryDepth(vApi::EHistoryDepth::kDefault) : vApi::EHistoryDepth(name);
}

}  // namespace

CFromPluginHistorizer::CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable& keyword)
    : CFromPluginHistorizer(keyword, noValue()) {}

CFromPluginHistorizer::CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable& keyword,
                                             const std::string& formattedValue)
    : base_from_member(keyword.capacity().name(), keyword.capacity().unit(),
                       vApi::EKeywordDataType(keyword.capacity().type())),
      CHistorizable(keyword.name(), member, vApi::EKeywordAccessMode(keyword.accessmode()),
                    vApi::EMeasureType(keyword.measure()), typeInfoFrom(keyword.typeinfo()),
                    historyDepthFrom(keyword.historydepth())),
      m_formattedValue(&formattedValue) {}

}  // namespace pluginSystem
