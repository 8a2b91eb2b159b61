/*
 * Implements the plugin API's request interfaces as small holders of data, of two kinds. Plain
 * messages, such as a command or a new configuration, take their strings and containers by value
 * and offer them through const getters. Requests that expect an answer wrap a CCallbackRequest,
 * which joins the question's data with the asker's callback: the plugin reads the data, then calls
 * sendSuccess or sendError, and both go to that wrapped object. Data that arrives behind an
 * interface reference is first copied into a class defined here.
 */
#pragma once

#include <string>
#include <utility>

#include "server/callback/CallbackRequest.h"
#include "server/pluginSystem/CommandHistorizer.h"
#include "shared/plugin/vPluginApi/Requests.h"

// What the server hands to a plugin instance. Each owns its data, so it may outlive whoever made it.
namespace pluginSystem {

namespace vApi = shared::plugin::vPluginApi;

// Shared ownership: the side that waits for the answer and the request that gives it can each hold
// the callback, whichever ends first.
template <typename Result>
using Callback = boost::shared_ptr<callback::ISynchronousCallback<Result>>;

// Keyword, body and historizable object all come from the one m_value, so what the plugin executes
// and what it historizes can't differ.
class CDeviceCommand final : public vApi::IDeviceCommand {
public:
  CDeviceCommand(std::string device, const database::entities::CKeyword& keyword, std::string body)
      : m_device(std::move(device)), m_value(keyword, std::move(body)) {}

  // The references returned here and by the other getters point into this object and end with it;
  // copy the value to keep it longer.
  const std::string& getDevice() const override { return m_device; }
  const std::string& getKeyword() const override { return m_value.getKeyword(); }
  const std::string& getBody() const override { return m_value.command(); }
  const vApi::historization::IHistorizable& getHistorizableObject() const override { return m_value; }

private:
  const std::string m_device;
  const CCommandHistorizer m_value;
};

class CDeviceRemoved final : public vApi::IDeviceRemoved {
public:
  CDeviceRemoved(std::string device, shared::CDataContainer details)
      : m_device(std::move(device)), m_details(std::move(details)) {}

  const std::string& getDevice() const override { return m_device; }
  const shared::CDataContainer& getDetails() const override { return m_details; }

private:
  const std::string m_device;
  const shared::CDataContainer m_details;
};

class CSetDeviceConfiguration final : public vApi::ISetDeviceConfiguration {
public:
  CSetDeviceConfiguration(std::string device, shared::CDataContainer configuration)
      : m_device(std::move(device)), m_configuration(std::move(configuration)) {}

  const std::string& getDevice() const override { return m_device; }
  const shared::CDataContainer& getConfiguration() const override { return m_configuration; }

private:
  const std::string m_device;
  const shared::CDataContainer m_configuration;
};

class CExtraQueryData final : public vApi::IExtraQueryData {
public:
  // The members are const and filled by move from the by-value parameters, so a caller that passes
  // temporaries pays for no deep copy, and nothing can change the query after construction.
  CExtraQueryData(std::string query, shared::CDataContainer data, std::string device)
      : m_query(std::move(query)), m_data(std::move(data)), m_device(std::move(device)) {}

  const std::string& getQuery() const override { return m_query; }
  const shared::CDataContainer& getData() const override { return m_data; }
  const std::string& getDevice() const override { return m_device; }

private:
  const std::string m_query;
  const shared::CDataContainer m_data;
  const std::string m_device;
};

class CBindingQueryData final : public vApi::IBindingQueryData {
public:
  explicit CBindingQueryData(std::string query) : m_query(std::move(query)) {}

  const std::string& getQuery() const override { return m_query; }

private:
  // Not const, so that moving the whole object moves the string too; a const member would be
  // copied.
  std::string m_query;
};

class CBindingQueryRequest final : public vApi::IBindingQueryRequest {
public:
  // Only the query text is taken from data, which may therefore be destroyed as soon as the
  // constructor returns.
  CBindingQueryRequest(const vApi::IBindingQueryData& data, Callback<shared::CDataContainer> callback)
      : m_request(CBindingQueryData(data.getQuery()), std::move(callback)) {}

  const vApi::IBindingQueryData& getData() const override { return m_request.getData(); }
  void sendSuccess(const shared::CDataContainer& result) override { m_request.sendSuccess(result); }
  void sendError(const std::string& errorMessage) override { m_request.sendError(errorMessage); }

private:
  callback::CCallbackRequest<CBindingQueryData, shared::CDataContainer> m_request;
};

// The device name is the whole question, so the wrapped request carries a bare string instead of a
// data class.
class CDeviceConfigurationSchemaRequest final : public vApi::IDeviceConfigurationSchemaRequest {
public:
  CDeviceConfigurationSchemaRequest(std::string device, Callback<shared::CDataContainer> callback)
      : m_request(std::move(device), std::move(callback)) {}

  // Returned by value, as the interface asks, so the result doesn't depend on the life of this
  // request.
  std::string getDevice() const override { return m_request.getData(); }
  void sendSuccess(const shared::CDataContainer& schema) override { m_request.sendSuccess(schema); }
  void sendError(const std::string& errorMessage) override { m_request.sendError(errorMessage); }

private:
  callback::CCallbackRequest<std::string, shared::CDataContainer> m_request;
};

class CManuallyDeviceCreationData final : public vApi::IManuallyDeviceCreationData {
public:
  CManuallyDeviceCreationData(std::string deviceName, std::string deviceType, shared::CDataContainer configuration)
      : m_deviceName(std::move(deviceName)),
        m_deviceType(std::move(deviceType)),
        m_configuration(std::move(configuration)) {}

  const std::string& getDeviceName() const override { return m_deviceName; }
  const std::string& getDeviceType() const override { return m_deviceType; }
  const shared::CDataContainer& getConfiguration() const override { return m_configuration; }

private:
  std::string m_deviceName;
  std::string m_deviceType;
  shared::CDataContainer m_configuration;
};

class CManuallyDeviceCreationRequest final : public vApi::IManuallyDeviceCreationRequest {
public:
  // The braces build a CManuallyDeviceCreationData from the three values read through the
  // interface, so any implementation of that interface can be passed.
  CManuallyDeviceCreationRequest(const vApi::IManuallyDeviceCreationData& data, Callback<std::string> callback)
      : m_request({data.getDeviceName(), data.getDeviceType(), data.getConfiguration()}, std::move(callback)) {}

  const vApi::IManuallyDeviceCreationData& getData() const override { return m_request.getData(); }
  // The API's success carries no value, but the callback is typed for a string, so an empty one is
  // sent to complete it.
  void sendSuccess() override { m_request.sendSuccess({}); }
  void sendError(const std::string& errorMessage) override { m_request.sendError(errorMessage); }

private:
  callback::CCallbackRequest<CManuallyDeviceCreationData, std::string> m_request;
};

}  // namespace pluginSystem
