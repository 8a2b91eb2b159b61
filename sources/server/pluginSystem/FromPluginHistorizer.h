#pragma once

#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/utility/base_from_member.hpp>

#include "shared/plugin/vPluginApi/historization/Historizable.h"

namespace plugin_IPC::toVirelo {
class Historizable;
}

namespace pluginSystem {

/// A keyword as a plugin described it in a message, with its value. It owns the capacity to which its base refers, and
/// refers to the value in the message, which must outlive it: a value is copied only once, into what is stored.
class CFromPluginHistorizer final : private boost::noncopyable,
                                    private boost::base_from_member<shared::plugin::vPluginApi::CStandardCapacity>,
                                    public shared::plugin::vPluginApi::historization::CHistorizable {
public:
  /// Throws COutOfRange for a name that its enum lacks, and CJSONParse for malformed type information.
  explicit CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable& keyword);
  CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable& keyword, const std::string& formattedValue);
  CFromPluginHistorizer(const plugin_IPC::toVirelo::Historizable&, std::string&&) = delete;

  std::string formatValue() const override { return *m_formattedValue; }

private:
  const std::string* const m_formattedValue;
};

}  // namespace pluginSystem
