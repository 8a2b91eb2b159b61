#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "server/dataAccessLayer/IDataAccessLayer.h"
#include "server/database/IPluginEventLoggerRequester.h"
#include "server/pluginSystem/IInstanceStateHandler.h"
#include "server/pluginSystem/IQualifier.h"
#include "shared/process/IProcessObserver.h"

namespace pluginSystem {

/// Makes the life of an instance visible: as the values of its device "pluginState", and in the plugin event log.
///
/// The start and the end never throw: what can't be stored is logged, and the end is always passed on.
class CInstanceStateHandler final : public IInstanceStartErrorObserver,
                                    public IInstanceStateHandler,
                                    public shared::process::IProcessObserver {
public:
  /// Creates the device and its keywords where they are missing.
  CInstanceStateHandler(const database::entities::CPlugin& instance,
                        boost::shared_ptr<const shared::plugin::information::IInformation> information,
                        boost::shared_ptr<IQualifier> qualifier,
                        boost::shared_ptr<database::IPluginEventLoggerRequester> pluginEvents,
                        const dataAccessLayer::IDataAccessLayer& dataAccessLayer, std::function<void()> onEnded);

  void signalStartError(const std::string& error) override;
  void onStart() override;
  void onFinish(int returnCode, const std::string& error) override;
  void setState(const EPluginState& state, const std::string& customMessageId,
                const std::string& customMessageData) override;
  void recordAgain() override;

private:
  void onStopped();
  void onCrashed(int returnCode, const std::string& error);
  /// Stores the state, and its event, while m_stateMutex is held.
  void store(const EPluginState& state, const std::string& customMessageId, const std::string& customMessageData);
  void addPluginEvent(const EPluginState& state, const std::string& customMessageId) const;
  /// The state of the instance's life: what cannot be stored is logged, and kept to be stored again.
  void recordState(const EPluginState& state, const std::string& error = {});
  void record(const std::function<void()>& write) const;

  const int m_instanceId;
  const boost::shared_ptr<const shared::plugin::information::IInformation> m_information;
  const boost::shared_ptr<IQualifier> m_qualifier;
  const boost::shared_ptr<database::IPluginEventLoggerRequester> m_pluginEvents;
  const boost::shared_ptr<dataAccessLayer::IAcquisitionHistorizer> m_acquisitionHistorizer;
  const std::function<void()> m_onEnded;
  const std::vector<int> m_keywordIds;  // of the state and of its message
  std::mutex m_stateMutex;              // guards m_unrecorded, and orders the stores of states
  std::optional<std::pair<EPluginState, std::string>> m_unrecorded;  // a state of its life, and its error
};

/// What the state handlers have stored for an instance: "state" and, where known, "messageId" and "messageData". An
/// instance that does not run is Stopped, unless it ended in Error.
shared::CDataContainer readFullState(const dataAccessLayer::IDataAccessLayer& dataAccessLayer, int instanceId,
                                     bool isRunning);

}  // namespace pluginSystem
