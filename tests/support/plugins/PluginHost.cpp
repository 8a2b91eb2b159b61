/*
 * Runs plugins for a test against a fresh database, with a real scheduler, manager and gateway.
 * Tests add an instance, start it, then poll the database or the scheduler until the effect shows,
 * since plugins and tasks work in their own time. The waits all go through eventually; two of them
 * throw when it gives up, while thermostatReceives returns false.
 */
#include "support/plugins/PluginHost.h"

#include <algorithm>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/IPluginRequester.h"
#include "server/task/InstanceSnapshot.h"
#include "shared/ILocation.h"
#include "support/Expectations.h"

namespace support {

namespace {

// A constant position, so that what depends on it is the same on each run.
class CFixedLocation final : public shared::ILocation {
public:
  double latitude() const override { return 48.5; }
  double longitude() const override { return 2.25; }
  double altitude() const override { return 100; }
};

}  // namespace

CPluginHost::CPluginHost(Engine engine, pluginSystem::Settings pluginSettings)
    : CTestData(engine),
      m_location(boost::make_shared<CFixedLocation>()),
      m_scheduler(boost::make_shared<task::CScheduler>(layer()->getEventLogger())) {
  boost::filesystem::create_directory_symlink(VIRELO_STAND_IN_PLUGIN, paths()->pluginsPath() / "thermostat");
  // This replaces any runCommand that the caller passed. It captures the host, so it may be called
  // only while the host lives.
  pluginSettings.runCommand = [this](const std::string& command) { return noteShellCommand(command); };
  m_manager = boost::make_shared<pluginSystem::CManager>(paths(), provider(), layer(), m_location, m_scheduler,
                                                         std::move(pluginSettings));
  m_gateway =
      boost::make_shared<communication::CPluginGateway>(provider(), layer()->getAcquisitionHistorizer(), m_manager);
  m_scheduler->start();
}

// The scheduler stops before the manager that was built on it. Both stop while the mutex and the
// list used by noteShellCommand still exist.
CPluginHost::~CPluginHost() {
  m_scheduler->stop();
  m_manager->stop();
}

// Writes to the database only; the manager is not told, so nothing runs until it starts the
// instance.
int CPluginHost::addInstance(const std::string& configuration, const std::string& type) const {
  database::entities::CPlugin instance;
  instance.displayName = "My " + type;
  instance.type = type;
  instance.configuration = shared::CDataContainer(configuration);
  instance.autoStart = true;
  return provider()->getPluginRequester()->addInstance(instance);
}

int CPluginHost::startThermostat(const std::string& configuration) const {
  const auto id = addInstance(configuration);
  m_manager->startInstance(id);
  // The configuration can rename the device: with {"device": "attic"}, the wait looks for
  // temperatures of "attic". Once it ends, the device and its keyword exist, and their ids can be
  // asked for.
  const auto device = shared::CDataContainer(configuration).getWithDefault<std::string>("device", "thermostat");
  if (!eventually([&] { return !values(id, "temperature", device).empty(); }))
    throw std::runtime_error("The thermostat has reported nothing");
  return id;
}

int CPluginHost::deviceId(int instanceId, const std::string& device) const {
  return layer()->getDeviceManager()->getDeviceInPlugin(instanceId, device, true)->id();
}

int CPluginHost::keywordId(int instanceId, const std::string& keyword, const std::string& device) const {
  return layer()->getKeywordManager()->getKeyword(deviceId(instanceId, device), keyword)->id();
}

std::vector<std::string> CPluginHost::values(int instanceId, const std::string& keyword,
                                             const std::string& device) const {
  // The id lookups throw while the plugin has not yet declared its device or keyword. Turning that
  // into an empty list lets callers poll from the start; other exceptions pass through.
  try {
    std::vector<std::string> texts;
    const auto id = keywordId(instanceId, keyword, device);
    for (const auto& acquisition : provider()->getAcquisitionRequester()->getKeywordData(id, {}, {}, 0))
      texts.push_back(acquisition.get<1>());
    return texts;
  } catch (const shared::exception::CEmptyResult&) {
    return {};
  }
}

// Looks for the exact text in the whole history, so one received earlier succeeds at once.
// Repeated sends need distinct texts.
bool CPluginHost::thermostatReceives(int instanceId, const std::string& text) const {
  return eventually([&] {
    const auto received = values(instanceId, "received");
    return std::find(received.begin(), received.end(), text) != received.end();
  });
}

boost::shared_ptr<task::IInstance> CPluginHost::finishedTask(const std::string& taskId) const {
  // Kept outside the lambda, so the instance that passed the test is the one returned. A null or
  // unfinished one fails the cast, and the polling goes on.
  boost::shared_ptr<task::IInstance> run;
  const auto isFinished = [&] {
    run = m_scheduler->getTask(taskId);
    return dynamic_cast<const task::CFinishedInstance*>(run.get()) != nullptr;
  };
  if (!eventually(isFinished))
    throw std::runtime_error("The task has not ended");
  return run;
}

std::vector<std::string> CPluginHost::shellCommands() const {
  // Copies the list under the lock, as a plugin may add to it meanwhile.
  const std::lock_guard lock(m_mutex);
  return m_shellCommands;
}

// Each command gets 0 as its result, whatever it is.
int CPluginHost::noteShellCommand(const std::string& command) {
  const std::lock_guard lock(m_mutex);
  m_shellCommands.push_back(command);
  return 0;
}

}  // namespace support
