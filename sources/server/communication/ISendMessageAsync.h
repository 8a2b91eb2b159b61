#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "server/callback/ISynchronousCallback.h"
#include "shared/DataContainer.h"

namespace shared::plugin::vPluginApi {
class IBindingQueryData;
class IExtraQueryData;
class IManuallyDeviceCreationData;
}  // namespace shared::plugin::vPluginApi

namespace communication {

/// The way from the rest of the server to the plugins. Any thread may call, but never inside a transaction: a call can
/// wait for a plugin, which needs the database meanwhile.
///
/// A missing or blacklisted device throws CEmptyResult. An instance that does not run, or does not take the message, is
/// reported through the callback where there is one, and else thrown. A callback may be answered before the call
/// returns.
class ISendMessageAsync {
public:
  template <typename Result>
  using Callback = boost::shared_ptr<callback::ISynchronousCallback<Result>>;

  virtual ~ISendMessageAsync() = default;

  /// Once handed to the plugin, the command is stored as a value of the keyword, which must be writable. Below the
  /// floor of free room the command still goes, and only its value is not stored.
  virtual void sendCommandAsync(int keywordId, const std::string& body) = 0;

  /// Returns the id of the task that follows the query, or an empty text when the scheduler refused it.
  virtual std::string sendExtraQueryAsync(int pluginId,
                                          boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData> data) = 0;

  virtual void sendManuallyDeviceCreationRequest(int pluginId,
                                                 const shared::plugin::vPluginApi::IManuallyDeviceCreationData& data,
                                                 Callback<std::string> callback) = 0;

  virtual void sendBindingQueryRequest(int pluginId, const shared::plugin::vPluginApi::IBindingQueryData& data,
                                       Callback<shared::CDataContainer> callback) = 0;

  virtual void sendDeviceConfigurationSchemaRequest(int deviceId, Callback<shared::CDataContainer> callback) = 0;

  virtual void sendSetDeviceConfigurationAsync(int deviceId, const shared::CDataContainer& configuration) = 0;
};

}  // namespace communication
