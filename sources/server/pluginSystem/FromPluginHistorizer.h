#pragma once

#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/utility/base_from_member.hpp>

#include "shared/plugin/vPluginApi/historization/Historizable.h"

namespace plugin_IPC::toVirelo {
class Historizable;
}

namespace pluginSystem {

/// A keyword as a plugin described it in a message. It owns the capacity to which its base refers.
class CFromPluginHistorizer final : private boost::noncopyable,
                                    private boost::base_from_member<shared::plugin::vPluginApi::CStandardCapacity>,
                                    public shared::plugin::vPluginApi::historization::CHistorizable {
public:
  /// Throws COutOfRange for a name that its enum lacks, and CJSONParse for malformed type information.
  explicit CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable& keyword, std::string formattedValue = {});

  std::string formatValue() const override { return m_formattedValue; }

private:
  const std::string m_formattedValue;
};

}  // namespace pluginSystem
