#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "server/communication/PluginGateway.h"
#include "server/pluginSystem/Manager.h"
#include "server/task/Scheduler.h"
#include "support/dataAccessLayer/TestData.h"

namespace support {

/// A fresh database under a running task scheduler, a plugin manager that is not started, and its gateway. The stand-in
/// plugin "thermostat" is installed. The System plugin's shell commands are noted, and never run.
class CPluginHost : public CTestData {
public:
  explicit CPluginHost(Engine engine = kSqlite, pluginSystem::Settings pluginSettings = {});
  ~CPluginHost();

  const boost::shared_ptr<task::CScheduler>& scheduler() const { return m_scheduler; }
  const boost::shared_ptr<pluginSystem::CManager>& manager() const { return m_manager; }
  const boost::shared_ptr<communication::CPluginGateway>& gateway() const { return m_gateway; }

  /// At 48.5 north and 2.25 east, 100 metres up.
  const boost::shared_ptr<shared::ILocation>& location() const { return m_location; }

  /// Adds the row of an instance with autoStart, and returns its id.
  int addInstance(const std::string& configuration = "{}", const std::string& type = "thermostat") const;

  /// The same, then starts it and waits for its first value.
  int startThermostat(const std::string& configuration = "{}") const;

  int deviceId(int instanceId, const std::string& device = "thermostat") const;
  int keywordId(int instanceId, const std::string& keyword, const std::string& device = "thermostat") const;

  /// Oldest first; none for a keyword that is not there.
  std::vector<std::string> values(int instanceId, const std::string& keyword,
                                  const std::string& device = "thermostat") const;

  /// Waits until the thermostat has said that it was told this.
  bool thermostatReceives(int instanceId, const std::string& text) const;

  /// Waits for the end of the task.
  boost::shared_ptr<task::IInstance> finishedTask(const std::string& taskId) const;

  std::vector<std::string> shellCommands() const;

private:
  int noteShellCommand(const std::string& command);

  mutable std::mutex m_mutex;  // guards m_shellCommands
  std::vector<std::string> m_shellCommands;

  const boost::shared_ptr<shared::ILocation> m_location;
  const boost::shared_ptr<task::CScheduler> m_scheduler;
  boost::shared_ptr<pluginSystem::CManager> m_manager;
  boost::shared_ptr<communication::CPluginGateway> m_gateway;
};

}  // namespace support
