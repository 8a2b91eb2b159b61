#pragma once

#include <map>

#include "shared/plugin/vPluginApi/historization/Keywords.h"

// The keywords in which the server records how devices and plugin instances are doing.
namespace shared::plugin::vPluginApi::historization {

/// Explains a state: "messageId" names a translation, and "messageData" is the JSON text of its parameters.
template <CapacityFunction capacity>
class CStateMessage : public CPlainKeyword<CDataContainer, capacity> {
public:
  using CPlainKeyword<CDataContainer, capacity>::CPlainKeyword;

  void setMessage(const std::string& messageId, const std::string& messageData = std::string()) {
    CDataContainer message;
    message.set("messageId", messageId);
    message.set("messageData", messageData);
    this->set(std::move(message));
  }

  void setMessage(const std::string& messageId, const std::map<std::string, std::string>& data) {
    setMessage(messageId, CDataContainer(data).serialize());
  }

  void setMessage(const std::string& messageId, const std::string& key, const std::string& value) {
    setMessage(messageId, std::map<std::string, std::string>{{key, value}});
  }

  std::string getMessageId() const { return this->get().getWithDefault("messageId", std::string()); }
  std::string getMessageData() const { return this->get().getWithDefault("messageData", std::string()); }
};

using CDeviceState = CPlainKeyword<EDeviceState, CStandardCapacities::DeviceStateCapacity>;
using CDeviceStateMessage = CStateMessage<CStandardCapacities::DeviceStateMessageCapacity>;
using CPluginState = CPlainKeyword<EPluginState, CStandardCapacities::PluginStateCapacity>;
using CPluginStateMessage = CStateMessage<CStandardCapacities::PluginStateMessageCapacity>;

}  // namespace shared::plugin::vPluginApi::historization
