#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "shared/plugin/information/IInformation.h"
#include "shared/plugin/vPluginApi/Requests.h"

namespace database::entities {
struct CPlugin;
}

namespace pluginSystem {

namespace vApi = shared::plugin::vPluginApi;

/// A plugin instance that has been started. Any thread may call, also after the instance has ended.
///
/// What has no answer throws CPluginException when the plugin does not take it. A request is answered with an error
/// instead; the call may wait for the plugin's answer.
class IInstance {
public:
  virtual ~IInstance() = default;

  /// Does not wait for the end.
  virtual void requestStop() = 0;
  /// Returns once the end has been reported.
  virtual void kill() = 0;

  /// The row as it was at the start.
  virtual boost::shared_ptr<const database::entities::CPlugin> aboutPlugin() const = 0;
  virtual boost::shared_ptr<const shared::plugin::information::IInformation> about() const = 0;

  virtual void updateConfiguration(const shared::CDataContainer& configuration) = 0;
  virtual void postDeviceCommand(const boost::shared_ptr<const vApi::IDeviceCommand>& command) = 0;
  virtual void postSetDeviceConfiguration(const boost::shared_ptr<const vApi::ISetDeviceConfiguration>& command) = 0;
  virtual void postDeviceRemoved(const boost::shared_ptr<const vApi::IDeviceRemoved>& notice) = 0;

  virtual void postBindingQueryRequest(const boost::shared_ptr<vApi::IBindingQueryRequest>& request) = 0;
  virtual void postDeviceConfigurationSchemaRequest(
      const boost::shared_ptr<vApi::IDeviceConfigurationSchemaRequest>& request) = 0;
  virtual void postManuallyDeviceCreationRequest(
      const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) = 0;

  /// Returns once the query is answered, which may take minutes. An interruption point.
  virtual void postExtraQuery(const boost::shared_ptr<vApi::IExtraQuery>& query, const std::string& taskId) = 0;
};

}  // namespace pluginSystem
