#include "server/update/worker/ServerUpdate.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <Poco/String.h>
#include <boost/filesystem/operations.hpp>

#include "server/IRunningInformation.h"
#include "server/task/TemporaryFolder.h"
#include "server/tools/FileSystem.h"
#include "server/update/worker/Reporter.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"
#include "shared/ServiceLocator.h"
#include "shared/compression/Extract.h"
#include "shared/exception/Exception.h"
#include "shared/process/Launch.h"
#include "shared/process/NativeExecutableCommandLine.h"
#include "shared/process/SoftwareStop.h"

namespace fs = boost::filesystem;

using shared::exception::CException;

namespace update::worker {
namespace {

struct Stage {
  const char* name;
  const char* action;
};

constexpr Stage kDownload{"download", "download package"};
constexpr Stage kExtract{"extract", "extract package"};
constexpr Stage kDeploy{"deploy", "run updater"};

void sleepInterruptibly(Settings::Duration duration) {
  shared::CStopRequest::pause(duration);
}

fs::path writeWithUnixLineEnds(const fs::path& script) {
  VIRELO_LOG(debug) << "launchNativeScript : convert script EOL if needed...";
  std::ifstream input(script.string(), std::ios::binary);
  if (!input)
    throw CException("Fail to read " + script.string());
  const std::string text(std::istreambuf_iterator<char>(input), {});

  const auto normalized = script.parent_path() / "normalizedUpdate.sh";
  std::ofstream output(normalized.string(), std::ios::binary);
  output << Poco::replace(text, "\r\n", "\n");
  output.close();
  if (!output)
    throw CException("Fail to write " + normalized.string());
  return normalized;
}

pid_t launchNativeScript(const fs::path& script, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), writeWithUnixLineEnds(script).string());
  VIRELO_LOG(information) << "launchNativeScript : start update script :";
  VIRELO_LOG(information) << "   sh " << Poco::cat(std::string(" "), arguments.begin(), arguments.end());
  return shared::process::launch(shared::process::CNativeExecutableCommandLine("sh", ".", arguments));
}

void runUpdateCommand(const fs::path& script, const IRunningInformation& running, Settings::Duration probation) {
  const auto processId = std::to_string(::getpid());
  const auto serverFolder = fs::path(running.getExecutablePath()).parent_path().string() + "/";
  VIRELO_LOG(debug) << "Launch script \"" << script.string() << "\" with args " << processId << ", " << serverFolder;
  const auto child = launchNativeScript(script, {processId, serverFolder});

  const auto deadline = std::chrono::steady_clock::now() + probation;
  while (::waitpid(child, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      return;
    sleepInterruptibly(std::chrono::milliseconds(50));
  }
  throw CException("The update command script terminated prematurely");
}

/// The script runs with the server's rights, so it must be one of the package's own files.
bool isFileOf(fs::path package, const fs::path& relative) {
  if (relative.empty())
    return false;
  for (const auto& element : relative) {
    package /= element;
    if (element == ".." || element.has_root_path() || fs::is_symlink(package))
      return false;
  }
  return fs::is_regular_file(package);
}

fs::path findUpdateScript(const fs::path& package) {
  VIRELO_LOG(information) << "Find update command";
  shared::CDataContainer description;
  description.deserializeFromFile((package / "package.json").string());
  const auto command = description.get<std::string>("virelo.information.commandToRun");

  if (!isFileOf(package, command))
    throw CException("The update command " + command + " is not a file of the package");
  return package / command;
}

/// Keeps `stage` at the one that it is in.
void handOver(const Download& download, const Reporter& reporter, Settings::Duration probation, Stage& stage) {
  task::CTemporaryFolder folder(tools::CFileSystem::getTemporaryFolder());
  VIRELO_LOG(information) << "Downloading package " << download.url;
  const auto archive = downloadPackage(download, folder.path(), reporter, 50);
  VIRELO_LOG(information) << "Package successfully downloaded into " << archive.string();

  stage = kExtract;
  VIRELO_LOG(information) << "Extracting downloaded package";
  reporter.step(50, stage.name);
  const auto package = shared::compression::CExtract().unpack(archive);
  fs::remove(archive);

  stage = kDeploy;
  const auto script = findUpdateScript(package);
  VIRELO_LOG(information) << "Running updater";
  reporter.step(90, stage.name);
  try {
    runUpdateCommand(script, *shared::CServiceLocator::instance().get<IRunningInformation>(), probation);
  } catch (const shared::CStopped&) {
    folder.keep();  // the script runs, and may itself have asked for this stop
    throw;
  }
  folder.keep();
}

}  // namespace

void serverUpdate(const task::ITask::TaskProgressFunc& progress, const Download& download, const Settings& settings) {
  VIRELO_LOG(information) << "Updating Virelo from " << download.url;
  Reporter reporter{progress, "virelo"};
  reporter.data.set("downloadUrl", download.url);
  reporter.step(0, "update");

  Stage stage = kDownload;
  try {
    handOver(download, reporter, settings.scriptProbation, stage);
    VIRELO_LOG(information) << "Exiting Virelo";
    reporter.step(100, "exit");
    sleepInterruptibly(settings.exitDelay);
    shared::process::CSoftwareStop::stop();
  } catch (const std::exception& exception) {
    reporter.fail(stage.name, stage.action, exception);
  }
}

}  // namespace update::worker
