/*
 * Keeps the interpreters installed as subfolders running, in a map keyed by folder name. Most
 * lookups go through loadInterpreters, which drops ended instances and starts installed ones that
 * don't run, so even a query may launch processes. Callers work on a copy of the map, whose shared
 * pointers keep the instances alive without a lock. Script content passes through an interpreter,
 * while moving and deleting script folders is done here. Script ends come back through
 * onScriptStopped to the function that was set.
 */
#include "server/automation/interpreter/Manager.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "server/automation/interpreter/IInstance.h"
#include "server/automation/interpreter/Information.h"
#include "shared/Executable.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace automation::interpreter {

namespace fs = boost::filesystem;

namespace {

/// An unreadable folder, or one that an update has just removed, has none.
std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  boost::system::error_code error;
  // The error code replaces exceptions: a failure midway ends the loop and keeps the entries read
  // so far.
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator(); entry.increment(error))
    entries.push_back(entry->path());
  return entries;
}

// A subfolder counts as an interpreter when it holds a regular file named after the folder itself,
// in the form ToFileName gives, whatever the case of its letters.
bool holdsItsExecutable(const fs::path& folder) {
  const auto executable = shared::CExecutable::ToFileName(folder.filename().string());
  const auto entries = entriesOf(folder);
  return std::any_of(entries.begin(), entries.end(), [&](const fs::path& entry) {
    boost::system::error_code ignored;
    return shared::equalsIgnoringCase(entry.filename().string(), executable) && fs::is_regular_file(entry, ignored);
  });
}

// create_directories also returns false when the folder exists already, so the old one must be out
// of the way first. Four attempts with three pauses of 200 ms between them make about 600 ms of
// waiting before this throws.
void createScriptFolder(const fs::path& folder) {
  constexpr int kAttempts = 4;
  constexpr std::chrono::milliseconds kPause(200);
  boost::system::error_code ignored;
  for (int attempt = 1; !fs::create_directories(folder, ignored); ++attempt) {
    if (attempt == kAttempts)
      throw shared::exception::CException("Unable to create directories");
    std::this_thread::sleep_for(kPause);
  }
}

/// False when there is nothing to move.
bool moveOver(const fs::path& source, const fs::path& target) {
  if (!fs::exists(source))
    return false;
  // A rename can't replace a folder that has content, so the target goes first.
  fs::remove_all(target);
  fs::rename(source, target);
  return true;
}

std::runtime_error notFound(const std::string& name) {
  return std::runtime_error("Interpreter " + name + " not found");
}

}  // namespace

CManager::CManager(boost::shared_ptr<const IPathProvider> pathProvider, const Settings& settings)
    : m_pathProvider(std::move(pathProvider)), m_settings(settings), m_factory(m_pathProvider, settings) {}

// Takes the running interpreters without loading, so that shutting down starts none. The
// instances' callbacks use this object, hence the stop while its members still exist.
CManager::~CManager() {
  VIRELO_LOG(information) << "Unload interpreters...";
  const bool allStopped = stopInterpreters(runningInterpreters());
  VIRELO_LOG(information) << (allStopped ? "All interpreters are stopped" : "Fail to stop all interpreters");
}

std::vector<std::string> CManager::getLoadedInterpreters() {
  std::vector<std::string> names;
  for (const auto& [name, instance] : loadInterpreters())
    names.push_back(name);
  return names;
}

IManager::InformationByName CManager::getLoadedInterpretersInformation() {
  InformationByName information;
  for (const auto& [name, instance] : loadInterpreters())
    information.emplace(name, instance->getInformation());
  return information;
}

IManager::InformationByName CManager::getAvailableInterpretersInformation() {
  InformationByName information;
  for (const auto& [name, instance] : loadInterpreters()) {
    // No lock is held while an interpreter is asked, since the loop runs over a copy.
    if (instance->isAvalaible())
      information.emplace(name, instance->getInformation());
  }
  return information;
}

boost::shared_ptr<IInstance> CManager::getInterpreterInstance(const std::string& name) {
  const auto instances = loadInterpreters();
  const auto found = instances.find(name);
  if (found == instances.end())
    throw notFound(name);
  return found->second;
}

// An interpreter that runs but isn't available gives the same error as an unknown one.
boost::shared_ptr<IInstance> CManager::getAvailableInterpreterInstance(const std::string& name) {
  auto instance = getInterpreterInstance(name);
  if (!instance->isAvalaible())
    throw notFound(name);
  return instance;
}

// An unknown name is ignored, and nothing is started to find it. The entry stays in the map until
// removeEndedInterpreters sees that the instance has ended; the next load starts the interpreter
// again if it is still installed.
void CManager::unloadInterpreter(const std::string& name) {
  const auto instances = runningInterpreters();
  if (const auto found = instances.find(name); found != instances.end())
    stopInterpreters({*found});
}

std::string CManager::getScriptContent(const std::string& interpreterName, const fs::path& scriptPath) {
  return getAvailableInterpreterInstance(interpreterName)->loadScriptContent(scriptPath);
}

std::string CManager::getScriptTemplateContent(const std::string& interpreterName) {
  return getScriptContent(interpreterName, {});
}

// Replaces the script as a whole or puts the old one back. The existing folder is set aside, a new
// one is created and the interpreter writes into it; on failure the new folder is removed and the
// old one renamed back.
void CManager::updateScriptFile(const std::string& interpreterName, const fs::path& scriptPath,
                                const std::string& code) {
  // Comes first, so that a missing interpreter throws before any file has moved.
  const auto instance = getAvailableInterpreterInstance(interpreterName);
  const fs::path previous = scriptPath.string() + ".previous" + kBackupEnding;
  const bool hasPrevious = moveOver(scriptPath, previous);
  boost::system::error_code ignored;
  try {
    createScriptFolder(scriptPath);
    instance->saveScriptContent(scriptPath, code);
  } catch (...) {
    // The error code keeps a failed clean-up from hiding the exception that is rethrown below.
    fs::remove_all(scriptPath, ignored);
    if (hasPrevious)
      fs::rename(previous, scriptPath);
    throw;
  }
  // The script is saved by now, so a leftover doesn't count as a failure; the next update removes
  // it in moveOver.
  fs::remove_all(previous, ignored);
}

// A backup replaces the one before it. A script that doesn't exist is no error either way.
void CManager::deleteScriptFile(const fs::path& scriptPath, bool backup) {
  if (backup)
    moveOver(scriptPath, scriptPath.string() + kBackupEnding);
  else
    fs::remove_all(scriptPath);
}

// Rule 12 logs to 12/rule.log under the scripts log path.
fs::path CManager::getScriptLogFilename(int ruleId) const {
  return m_pathProvider->scriptsLogPath() / std::to_string(ruleId) / "rule.log";
}

std::string CManager::getScriptLogContent(int ruleId) const {
  const auto name = getScriptLogFilename(ruleId).string();
  // Binary mode returns the bytes as they are, without converting line ends.
  std::ifstream file(name, std::ios::binary);
  if (!file)
    throw shared::exception::CInvalidParameter(name);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Every running interpreter is asked, since nothing here tells which one runs the rule.
void CManager::purgeScriptLog(int ruleId) {
  for (const auto& [name, instance] : loadInterpreters())
    instance->purgeScriptLog(ruleId, getScriptLogFilename(ruleId));
}

void CManager::setOnScriptStoppedFct(ScriptStoppedFunction onScriptStopped) {
  // Waits for calls in progress, so the former function is no longer running or called after this
  // returns. The function itself must therefore not call this method: it would wait for its own
  // lock.
  const std::lock_guard lock(m_onScriptStoppedMutex);
  m_onScriptStoppedFct = std::move(onScriptStopped);
}

// With A running and A, B and C installed, C lacking its executable, only B is started. The
// loading lock covers both the look at the map and the starts, so two threads can't start B twice.
CManager::Instances CManager::loadInterpreters() {
  const std::lock_guard loading(m_loadingMutex);
  const auto running = runningInterpreters();
  for (const auto& folder : entriesOf(m_pathProvider->scriptInterpretersPath())) {
    const auto name = folder.filename().string();
    if (running.count(name) != 0 || !holdsItsExecutable(folder))
      continue;
    // An interpreter that yields no instance isn't recorded, so the next load tries it again. The
    // map's lock is taken just for the insertion, leaving the map free during a slow start.
    if (auto instance = startInterpreter(folder)) {
      const std::lock_guard lock(m_loadedInterpretersMutex);
      m_loadedInterpreters.emplace(name, std::move(instance));
    }
  }
  return runningInterpreters();
}

// Returns null on failure instead of throwing, so one bad folder doesn't keep the others from
// loading.
boost::shared_ptr<IInstance> CManager::startInterpreter(const fs::path& folder) {
  try {
    const auto information = boost::make_shared<CInformation>(folder);
    if (!information->isSupportedOnThisPlatform())
      return {};
    // The process may end before its instance is in the map. The first callback then finds nothing
    // to remove, and a later runningInterpreters call does it through hasEnded().
    return m_factory.createInterpreterInstance(
        information, [this] { removeEndedInterpreters(); },
        [this](int ruleId, const std::string& error) { onScriptStopped(ruleId, error); });
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Fail to start interpreter " << folder.filename().string() << " : "
                      << shared::exception::describe(error);
    return {};
  }
}

CManager::Instances CManager::runningInterpreters() {
  removeEndedInterpreters();
  const std::lock_guard lock(m_loadedInterpretersMutex);
  return m_loadedInterpreters;
}

void CManager::removeEndedInterpreters() {
  const std::lock_guard lock(m_loadedInterpretersMutex);
  for (auto entry = m_loadedInterpreters.begin(); entry != m_loadedInterpreters.end();) {
    if (entry->second->hasEnded()) {
      // The pointer is moved into the job before the entry is erased. The empty deadline is the
      // clock's epoch, already past, so it grants no further time.
      m_removalThread.post([instance = std::move(entry->second)] { instance->waitForEndOrKill({}); });
      entry = m_loadedInterpreters.erase(entry);
    } else {
      ++entry;
    }
  }
}

bool CManager::stopInterpreters(const Instances& instances) const {
  // All are asked to stop before any is waited for, and they share one deadline: three
  // interpreters with a timeout T take about T together, not 3T.
  const auto deadline = std::chrono::steady_clock::now() + m_settings.interpreterStopTimeout;
  for (const auto& [name, instance] : instances)
    instance->requestStop();
  bool allStopped = true;
  // The wait stands left of &&, so it is carried out even after an earlier interpreter has failed
  // to stop.
  for (const auto& [name, instance] : instances)
    allStopped = instance->waitForEndOrKill(deadline) && allStopped;
  return allStopped;
}

void CManager::onScriptStopped(int ruleId, const std::string& error) {
  // The shared lock lets several interpreters report at once. Without a function set, the notice
  // is dropped.
  const std::shared_lock lock(m_onScriptStoppedMutex);
  if (m_onScriptStoppedFct)
    m_onScriptStoppedFct(ruleId, error);
}

}  // namespace automation::interpreter
