#pragma once

#include <mutex>
#include <optional>

#include <boost/shared_ptr.hpp>

#include "server/task/TaskQueue.h"
#include "server/update/IUpdateManager.h"
#include "server/update/Settings.h"
#include "server/update/UpdateScanner.h"
#include "server/update/worker/Download.h"
#include "server/update/worker/PackageKind.h"
#include "shared/NamedThread.h"

namespace dataAccessLayer {
class IEventLogger;
}
namespace shared::event {
class CEventHandler;
}
namespace task {
class CScheduler;
}

namespace update {

/// Also scans by itself, on a thread that runs for as long as the manager lives, and whose waits are stop points. Its
/// tasks own what they use, and may outlive it.
class CUpdateManager final : public IUpdateManager {
public:
  CUpdateManager(boost::shared_ptr<task::CScheduler> taskScheduler,
                 const boost::shared_ptr<pluginSystem::CManager>& pluginManager,
                 boost::shared_ptr<automation::interpreter::IManager> interpreterManager,
                 boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger, bool developerMode,
                 const boost::shared_ptr<const IPathProvider>& pathProvider, const Settings& settings = {});
  ~CUpdateManager() override;

  std::string scanForUpdatesAsync() override;
  shared::CDataContainer getUpdates(bool includePrereleases) const override {
    return m_scanner->getUpdates(includePrereleases);
  }

  std::string updatePluginAsync(const std::string& name, const std::string& downloadUrl) override {
    return startUpdate(m_plugins, name, downloadUrl);
  }
  std::string installPluginAsync(const std::string& downloadUrl) override {
    return startInstall(m_plugins, downloadUrl);
  }
  std::string removePluginAsync(const std::string& name) override { return startRemove(m_plugins, name); }

  std::string updateWidgetAsync(const std::string& name, const std::string& downloadUrl) override {
    return startUpdate(m_widgets, name, downloadUrl);
  }
  std::string installWidgetAsync(const std::string& downloadUrl) override {
    return startInstall(m_widgets, downloadUrl);
  }
  std::string removeWidgetAsync(const std::string& name) override { return startRemove(m_widgets, name); }

  std::string updateScriptInterpreterAsync(const std::string& name, const std::string& downloadUrl) override {
    return startUpdate(m_interpreters, name, downloadUrl);
  }
  std::string installScriptInterpreterAsync(const std::string& downloadUrl) override {
    return startInstall(m_interpreters, downloadUrl);
  }
  std::string removeScriptInterpreterAsync(const std::string& name) override {
    return startRemove(m_interpreters, name);
  }

  std::string updateServerAsync(const std::string& downloadUrl) override;

private:
  void run(const shared::CStopRequest& stop);
  void scanAndAnnounce();

  std::string startInstall(const worker::PackageKind& kind, const std::string& downloadUrl);
  std::string startUpdate(const worker::PackageKind& kind, const std::string& name, const std::string& downloadUrl);
  std::string startRemove(const worker::PackageKind& kind, const std::string& name);
  std::string startInTurn(const std::string& taskName, const task::CGenericTask::Work& work);
  std::string startTask(const boost::shared_ptr<task::ITask>& task);
  worker::Download findDownload(const std::string& member, const std::string& downloadUrl) const;

  const Settings m_settings;
  const boost::shared_ptr<task::CScheduler> m_taskScheduler;
  const boost::shared_ptr<dataAccessLayer::IEventLogger> m_eventLogger;
  const boost::shared_ptr<CUpdateScanner> m_scanner;
  const boost::shared_ptr<shared::event::CEventHandler> m_events;
  const worker::PackageKind m_plugins;
  const worker::PackageKind m_widgets;
  const worker::PackageKind m_interpreters;
  const task::CTaskQueue m_packageTasks;
  // Held from a package task's place in the line to its run's start, so that the scheduler, which begins the runs that
  // wait in the order of their starts, never has later ones at work waiting for an earlier one that waits for a turn.
  std::mutex m_lineMutex;

  std::optional<shared::CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace update
