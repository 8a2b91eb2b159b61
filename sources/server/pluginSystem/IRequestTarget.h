#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "shared/plugin/vPluginApi/Requests.h"

namespace pluginSystem {

namespace vApi = shared::plugin::vPluginApi;

/// Takes requests for one plugin instance. Any thread may call, also after the instance has ended.
///
/// What has no answer throws CPluginException when the plugin does not take it. What has one is answered with an error
/// instead, and the call may wait for the plugin. While a few callers wait for an instance already, those who would
/// wait too are refused at once as busy.
class IRequestTarget {
public:
  virtual ~IRequestTarget() = default;

  virtual void postDeviceCommand(const boost::shared_ptr<const vApi::IDeviceCommand>& command) = 0;
  virtual void postSetDeviceConfiguration(const boost::shared_ptr<const vApi::ISetDeviceConfiguration>& command) = 0;
  virtual void postDeviceRemoved(const boost::shared_ptr<const vApi::IDeviceRemoved>& notice) = 0;

  virtual void postBindingQueryRequest(const boost::shared_ptr<vApi::IBindingQueryRequest>& request) = 0;
  virtual void postDeviceConfigurationSchemaRequest(
      const boost::shared_ptr<vApi::IDeviceConfigurationSchemaRequest>& request) = 0;
  virtual void postManuallyDeviceCreationRequest(
      const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) = 0;

  /// Returns once the query is answered, which may take minutes. A stop point (shared::CStopRequest::CStopPoints).
  virtual void postExtraQuery(const boost::shared_ptr<vApi::IExtraQuery>& query, const std::string& taskId) = 0;
};

}  // namespace pluginSystem
