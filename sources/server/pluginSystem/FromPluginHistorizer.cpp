#include "server/pluginSystem/FromPluginHistorizer.h"

#include <utility>

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "shared/exception/Exception.h"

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

// The server keeps no description of its own to fall back on: an increment is added to the last value, and a keyword
// of no history keeps none, as each value says.
const plugin_IPC::toVirelo::Historizable& described(const plugin_IPC::toVirelo::Historizable& keyword) {
  std::string missing;
  for (const auto& [text, field] :
       {std::pair{&keyword.capacity().type(), "capacity.type"}, std::pair{&keyword.accessmode(), "accessMode"},
        std::pair{&keyword.measure(), "measure"}}) {
    if (text->empty())
      missing += (missing.empty() ? "" : ", ") + std::string(field);
  }
  if (!missing.empty())
    throw shared::exception::COutOfRange("keyword " + keyword.name() + " is described without its " + missing +
                                         ", which each of its declarations and values must give");
  return keyword;
}

}  // namespace

CFromPluginHistorizer::CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable& keyword)
    : CFromPluginHistorizer(keyword, noValue()) {}

CFromPluginHistorizer::CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable& keyword,
                                             const std::string& formattedValue)
    : base_from_member(keyword.capacity().name(), keyword.capacity().unit(),
                       vApi::EKeywordDataType(described(keyword).capacity().type())),
      CHistorizable(keyword.name(), member, vApi::EKeywordAccessMode(keyword.accessmode()),
                    vApi::EMeasureType(keyword.measure()), typeInfoFrom(keyword.typeinfo()),
                    historyDepthFrom(keyword.historydepth())),
      m_formattedValue(&formattedValue) {}

}  // namespace pluginSystem
