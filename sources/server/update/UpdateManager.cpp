/*
 * Scans the update site at intervals on a thread of its own, and turns each requested scan,
 * install, update or removal into a scheduler task whose id the caller gets back. Names and URLs
 * are checked on the caller's thread, so a bad request throws before there is a task. Package and
 * server tasks take turns in one queue, while a requested scan goes straight to the scheduler. An
 * install or update needs an earlier successful scan, because the MD5 hash of its download comes
 * from the stored result. Events posted by a requested scan hold back the periodic one.
 */
#include "server/update/UpdateManager.h"

#include "server/IPathProvider.h"
#include "server/dataAccessLayer/IEventLogger.h"
#include "server/task/Scheduler.h"
#include "server/update/UpdateData.h"
#include "server/update/worker/Deployment.h"
#include "server/update/worker/PackageWorkers.h"
#include "server/update/worker/ServerUpdate.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/event/EventHandler.h"
#include "shared/exception/Exception.h"

using shared::event::CEventHandler;

namespace update {
namespace {

using Progress = task::ITask::TaskProgressFunc;

// Posted by the task of a requested scan and read by run(), which starts no periodic scan between
// the two.
enum Event { kRequestedScanBegins = 1, kRequestedScanEnded };

constexpr std::chrono::seconds kStopBound(30);

void scanForUpdates(const Progress& progress, CUpdateScanner& scanner, CEventHandler& managerEvents) {
  VIRELO_LOG(information) << "Scan for updates...";
  progress(true, 0.0F, "scanForUpdates", {}, {});
  managerEvents.postEvent(kRequestedScanBegins);
  bool hasSucceeded = true;
  try {
    scanner.checkForUpdates();
  } catch (const std::exception&) {
    // The scanner has already logged the reason, so only the outcome goes to the task's progress.
    hasSucceeded = false;
  }
  // Also reached when the scan threw a std::exception: after the begin event run() waits without a
  // time limit, and without this event it would make no more periodic scans.
  managerEvents.postEvent(kRequestedScanEnded);
  progress(hasSucceeded, 100.0F, hasSucceeded ? "scanForUpdates.success" : "scanForUpdates.failed", {}, {});
}

void requireChangeable(const worker::PackageKind& kind, const std::string& name) {
  if (!shared::isPlainName(name))
    throw shared::exception::CInvalidParameter(name);
  // A kind may come without an isBuiltIn check, so its presence is tested before the call.
  if (kind.isBuiltIn && kind.isBuiltIn(name))
    throw shared::exception::CException(name + " comes with the server, and is neither updated nor removed");
}

}  // namespace

CUpdateManager::CUpdateManager(boost::shared_ptr<task::CScheduler> taskScheduler,
                               const boost::shared_ptr<pluginSystem::CManager>& pluginManager,
                               boost::shared_ptr<automation::interpreter::IManager> interpreterManager,
                               boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger, bool developerMode,
                               const boost::shared_ptr<const IPathProvider>& pathProvider, const Settings& settings)
    : m_settings(settings),
      m_taskScheduler(std::move(taskScheduler)),
      m_eventLogger(std::move(eventLogger)),
      m_scanner(boost::make_shared<CUpdateScanner>(pluginManager, std::move(interpreterManager), developerMode,
                                                   pathProvider)),
      m_events(boost::make_shared<CEventHandler>()),
      m_plugins(worker::pluginKind(pathProvider->pluginsPath(), pluginManager)),
      m_widgets(worker::widgetKind(pathProvider->widgetsPath())),
      m_interpreters(worker::scriptInterpreterKind(pathProvider->scriptInterpretersPath())) {
  // Done before the thread starts and before this manager can hand out a task, so that none of its
  // own deployments can be taken for an unfinished one.
  for (const auto* kind : {&m_plugins, &m_widgets, &m_interpreters})
    worker::removeUnfinishedDeployments(kind->folder);
  // Started last, because run() uses the scanner, the events and the settings as soon as it
  // begins.
  m_thread.emplace("CUpdateManager", [this](const shared::CStopRequest& stop) { run(stop); });
}

CUpdateManager::~CUpdateManager() {
  m_thread->stopLogged(kStopBound);
}

// Each wait ends with an event or a timeout, and only a timeout leads to a scan. As the loop
// begins with kRequestedScanEnded, the first periodic scan comes one full interval after the
// start. A requested scan restarts the interval: its begin event leads to an unlimited wait, and
// its end event to a new wait of full length.
void CUpdateManager::run(const shared::CStopRequest& stop) {
  const shared::CStopRequest::CStopPoints stopPoints(stop);
  VIRELO_LOG(debug) << "Start";
  // The bare count is read as milliseconds, so checkInterval has to be in that unit.
  const boost::posix_time::time_duration interval = boost::posix_time::milliseconds(m_settings.checkInterval.count());
  try {
    for (int event = kRequestedScanEnded;;) {
      event = event == kRequestedScanBegins ? m_events->waitForEvents() : m_events->waitForEvents(interval);
      if (event == CEventHandler::kTimeout)
        scanAndAnnounce();
    }
  } catch (const shared::CStopped&) {
    VIRELO_LOG(debug) << "Interruption";
  }
}

// Adds the event only when the result without pre-releases has changed. A failed scan ends here
// with a warning, so the thread goes on and tries again after the next interval.
void CUpdateManager::scanAndAnnounce() {
  VIRELO_LOG(debug) << "Start scan...";
  try {
    if (m_scanner->checkForUpdates())
      m_eventLogger->addEvent(database::entities::ESystemEventCode::kUpdateAvailable, "virelo", {});
  } catch (const std::exception& exception) {
    VIRELO_LOG(warning) << "Unable to check for Update, " << shared::exception::describe(exception);
  }
}

std::string CUpdateManager::scanForUpdatesAsync() {
  // A scan asked for while one is under way is answered with that one.
  return startTask(boost::make_shared<task::CUniqueGenericTask>(
      "scanForUpdates", [scanner = m_scanner, events = m_events](const Progress& progress) {
        scanForUpdates(progress, *scanner, *events);
      }));
}

std::string CUpdateManager::updateServerAsync(const std::string& downloadUrl) {
  const auto download = findDownload(kServerMember, downloadUrl);
  return startInTurn("virelo.update", [download, settings = m_settings](const Progress& progress) {
    worker::serverUpdate(progress, download, settings);
  });
}

std::string CUpdateManager::startInstall(const worker::PackageKind& kind, const std::string& downloadUrl) {
  const auto download = findDownload(kind.scanMember, downloadUrl);
  // The capture copies the PackageKind behind the reference, so the task does not depend on the
  // manager's member.
  return startInTurn(kind.name + ".install",
                     [=](const Progress& progress) { worker::installPackage(progress, kind, download); });
}

std::string CUpdateManager::startUpdate(const worker::PackageKind& kind, const std::string& name,
                                        const std::string& downloadUrl) {
  requireChangeable(kind, name);
  const auto download = findDownload(kind.scanMember, downloadUrl);
  return startInTurn(kind.name + ".update",
                     [=](const Progress& progress) { worker::updatePackage(progress, kind, name, download); });
}

// Looks up no download, so a removal works even if no scan has succeeded yet.
std::string CUpdateManager::startRemove(const worker::PackageKind& kind, const std::string& name) {
  requireChangeable(kind, name);
  return startInTurn(kind.name + ".remove",
                     [=](const Progress& progress) { worker::removePackage(progress, kind, name); });
}

// Taking the place in the queue and starting the run must be one step. Otherwise task A could take
// place 1 and task B place 2, yet B start first and occupy the scheduler while it waits for A.
std::string CUpdateManager::startInTurn(const std::string& taskName, const task::CGenericTask::Work& work) {
  const std::lock_guard lock(m_lineMutex);
  return startTask(m_packageTasks.makeTask(taskName, work));
}

std::string CUpdateManager::startTask(const boost::shared_ptr<task::ITask>& task) {
  std::string taskId;
  runAndLog(*m_taskScheduler, task, taskId);
  return taskId;
}

// Searches the result that includes pre-releases, so the URL of a release or of a pre-release is
// found. The hash is empty, and the request refused, when the URL is not listed under this member
// or no scan has succeeded so far.
worker::Download CUpdateManager::findDownload(const std::string& member, const std::string& downloadUrl) const {
  auto md5Hash = findMd5Hash(getUpdates(true), member, downloadUrl);
  if (md5Hash.empty())
    throw std::runtime_error("Version not found");
  return {downloadUrl, std::move(md5Hash)};
}

}  // namespace update
