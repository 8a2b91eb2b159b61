#include "server/update/worker/PackageKind.h"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include "server/automation/IRuleManager.h"
#include "server/automation/interpreter/Information.h"
#include "server/database/entities/Entities.h"
#include "server/pluginSystem/Information.h"
#include "server/pluginSystem/Manager.h"
#include "server/update/UpdateData.h"
#include "shared/Executable.h"
#include "shared/ServiceLocator.h"
#include "shared/exception/Exception.h"

namespace fs = boost::filesystem;

namespace update::worker {
namespace {

/// Reading the description checks it. Unzipping has dropped the execute bits.
template <typename Information>
void prepareProgram(const fs::path& folder) {
  const Information information(folder);
  fs::permissions(folder / shared::CExecutable::ToFileName(information.getType()),
                  fs::add_perms | fs::owner_exe | fs::group_exe);
}

[[noreturn]] void throwUnusable(const std::string& package) {
  throw shared::exception::CException("This version of " + package + " can not run on this machine");
}

boost::shared_ptr<automation::IRuleManager> ruleManager() {
  return shared::CServiceLocator::instance().get<automation::IRuleManager>();
}

}  // namespace

PackageKind pluginKind(const fs::path& folder, const boost::shared_ptr<pluginSystem::CManager>& pluginManager) {
  PackageKind kind;
  kind.name = "plugin";
  kind.scanMember = kPluginsMember;
  kind.folder = folder;
  kind.noun = kind.nounAfterFailedDownload = "package";
  kind.isProgram = true;
  kind.prepare = prepareProgram<pluginSystem::CInformation>;
  kind.isBuiltIn = [pluginManager](const std::string& type) {
    const auto instances = pluginManager->getInstances();
    return std::any_of(instances.begin(), instances.end(), [&](const auto& instance) {
      return instance->category() == database::entities::EPluginCategory::kSystem &&
             boost::iequals(instance->type(), type);
    });
  };
  kind.refreshList = [pluginManager] { pluginManager->updatePluginList(); };
  kind.stopUsers = kind.releaseForRemoval = [pluginManager](const std::string& type) {
    pluginManager->stopAllInstancesOfPlugin(type, boost::posix_time::seconds(30));
  };
  kind.startUsers = [pluginManager](const std::string& type) {
    if (pluginManager->getPluginList().count(type) == 0)
      throwUnusable(type);
    pluginManager->startAllInstancesOfPlugin(type);
  };
  return kind;
}

PackageKind widgetKind(const fs::path& folder) {
  PackageKind kind;
  kind.name = "widget";
  kind.scanMember = kWidgetsMember;
  kind.folder = folder;
  kind.noun = "widget package";
  kind.nounAfterFailedDownload = "pwidget package";
  kind.deployProgression = 90;
  return kind;
}

PackageKind scriptInterpreterKind(const fs::path& folder) {
  PackageKind kind;
  kind.name = "scriptInterpreter";
  kind.scanMember = kInterpretersMember;
  kind.folder = folder;
  kind.noun = kind.nounAfterFailedDownload = "scriptInterpreter package";
  kind.updatedMessage = "ScriptInterpreter updated with success";
  kind.reportsEndOfRemoval = false;
  kind.isProgram = true;
  kind.prepare = prepareProgram<automation::interpreter::CInformation>;
  kind.refreshList = [] { ruleManager()->getLoadedInterpreters(); };
  kind.stopUsers = [](const std::string& name) { ruleManager()->stopAllRulesMatchingInterpreter(name); };
  kind.startUsers = [](const std::string& name) {
    const auto loaded = ruleManager()->getLoadedInterpreters();
    if (std::find(loaded.begin(), loaded.end(), name) == loaded.end())
      throwUnusable(name);
    ruleManager()->startAllRulesMatchingInterpreter(name);
  };
  kind.releaseForRemoval = [](const std::string& name) { ruleManager()->deleteAllRulesMatchingInterpreter(name); };
  return kind;
}

}  // namespace update::worker
