/*
 * Builds an interpreter instance from parts created in the order in which they need one another.
 * The api object takes the callback for stopped scripts, the adapter serves that api, and the
 * state handler gets the adapter and the callback for the end of the process. The process comes
 * last of the parts, and the instance then takes them over and talks to the interpreter from its
 * constructor.
 */
#include "server/automation/interpreter/Factory.h"

#include "server/automation/interpreter/Instance.h"
#include "server/automation/interpreter/InstanceStateHandler.h"
#include "server/automation/interpreter/IpcAdapter.h"
#include "server/automation/interpreter/VInterpreterApiImplementation.h"
#include "server/logging/VireloSubModuleProcessLogger.h"
#include "shared/Executable.h"
#include "shared/process/NativeExecutableCommandLine.h"
#include "shared/process/Process.h"

namespace automation::interpreter {
namespace {

/// The interpreter shares the server's working folder, against which script paths resolve.
boost::shared_ptr<shared::process::ICommandLine> createCommandLine(const InformationPointer& information,
                                                                   const std::string& queueId) {
  // The type is the name of the interpreter's folder, so a folder "lua" has to hold the executable
  // whose file name ToFileName derives from "lua".
  const auto executable = information->getPath() / shared::CExecutable::ToFileName(information->getType());
  return boost::make_shared<shared::process::CNativeExecutableCommandLine>(executable.string(), ".",
                                                                           std::vector{queueId});
}

}  // namespace

CFactory::CFactory(boost::shared_ptr<const IPathProvider> pathProvider, const Settings& settings)
    : m_pathProvider(std::move(pathProvider)), m_settings(settings) {}

boost::shared_ptr<IInstance> CFactory::createInterpreterInstance(const InformationPointer& information,
                                                                 std::function<void()> onEnded,
                                                                 ScriptStoppedFunction onScriptStopped) const {
  const auto& name = information->getType();
  const auto logger = boost::make_shared<logging::CVireloSubModuleProcessLogger>("interpreter." + name);
  const auto api = boost::make_shared<CVInterpreterApiImplementation>(information, std::move(onScriptStopped));
  const auto adapter = boost::make_shared<CIpcAdapter>(api, m_settings.answerTimeout);
  const auto stateHandler = boost::make_shared<CInstanceStateHandler>(information, adapter, std::move(onEnded));
  // The adapter must exist by now, because its id is the sole argument on the command line. The
  // process must in turn exist before the instance, whose constructor waits for an answer.
  auto process =
      std::make_unique<shared::process::CProcess>(createCommandLine(information, adapter->id()), stateHandler, logger);
  return boost::make_shared<CInstance>(information, interpreterLogFile(name), adapter, stateHandler,
                                       std::move(process));
}

boost::filesystem::path CFactory::interpreterLogFile(const std::string& interpreterName) const {
  // The type gives each interpreter a log folder of its own: "lua" logs to lua/interpreter.log
  // below the common log path.
  return m_pathProvider->scriptInterpretersLogPath() / interpreterName / "interpreter.log";
}

}  // namespace automation::interpreter
