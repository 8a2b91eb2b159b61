#include "server/update/worker/PackageWorkers.h"

#include <cctype>
#include <optional>

#include <boost/filesystem/operations.hpp>

#include "server/tools/FileSystem.h"
#include "server/update/worker/Deployment.h"
#include "server/update/worker/Reporter.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace fs = boost::filesystem;

namespace update::worker {
namespace {

using Progress = task::ITask::TaskProgressFunc;

std::string capitalised(std::string word) {
  word.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(word.front())));
  return word;
}

/// For the steps that recover from a failure: the client is told of that one.
template <typename Action>
void tryTo(const char* description, const Action& action) {
  try {
    action();
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to " << description << " : " << shared::exception::describe(exception);
  }
}

/// One installation or, with the name of the package to replace, one update.
class CPackageJob {
public:
  CPackageJob(const Progress& progress, const PackageKind& kind, std::optional<std::string> replaced,
              const Download& download)
      : m_kind(kind), m_replaced(std::move(replaced)), m_download(download), m_reporter{progress, kind.name} {
    if (m_replaced)
      m_reporter.data.set(kind.name + "Name", *m_replaced);
    m_reporter.data.set("downloadUrl", download.url);
  }

  const Reporter& reporter() const { return m_reporter; }

  /// Whether it has succeeded. The success is left to the caller to report.
  bool run() {
    try {
      downloadAndDeploy();
      return true;
    } catch (const std::exception& exception) {
      restartOldVersion();
      if (m_isDeploying)
        m_reporter.fail("deploy", "deploy " + m_kind.noun, exception);
      else
        m_reporter.fail("download", "download " + m_kind.nounAfterFailedDownload, exception);
      return false;
    }
  }

  void reportSuccess() const {
    VIRELO_LOG(information) << capitalised(m_kind.name) << " installed with success";
    m_reporter.step(100, "success");
  }

private:
  void downloadAndDeploy() {
    const task::CTemporaryFolder folder(tools::CFileSystem::getTemporaryFolder());
    VIRELO_LOG(information) << "Downloading " << m_kind.noun;
    const auto archive = downloadPackage(m_download, folder.path(), m_reporter, m_kind.deployProgression);
    VIRELO_LOG(information) << "Downloading " << m_kind.noun << " with success";

    m_interruptsUsers = m_replaced && m_kind.isProgram;
    if (m_interruptsUsers)
      m_kind.stopUsers(*m_replaced);

    m_isDeploying = true;
    VIRELO_LOG(information) << "Deploy " << m_kind.noun << " " << archive.string();
    m_reporter.step(m_kind.deployProgression, "deploy");
    deployPackage(archive);
  }

  void deployPackage(const fs::path& archive) const {
    CDeployment deployment(archive, m_kind.folder);
    if (m_replaced && deployment.type() != *m_replaced)
      throw shared::exception::CException("The package is of type " + deployment.type() + ", not " + *m_replaced);
    deployment.mergeInstalledFiles();
    if (m_kind.isProgram)
      m_kind.prepare(deployment.stagedFolder());
    deployment.swapIn();
    VIRELO_LOG(information) << capitalised(m_kind.name) << " deployed with success";

    try {
      if (m_kind.isProgram)
        finalize();
    } catch (const std::exception&) {
      if (m_interruptsUsers)
        tryTo("stop the new version", [this] { m_kind.stopUsers(*m_replaced); });
      tryTo("put the old version back", [&] { deployment.putBack(); });
      throw;
    }
  }

  void finalize() const {
    // While the package was unpacked, a mere listing of the interpreters may have started the old version again.
    if (m_interruptsUsers)
      m_kind.stopUsers(*m_replaced);
    VIRELO_LOG(information) << "Refresh " << m_kind.name << " list";
    m_reporter.step(90, "finalize");
    m_kind.refreshList();
    if (m_interruptsUsers) {
      VIRELO_LOG(information) << "Start instances";
      m_reporter.step(95, "finalize");
      m_kind.startUsers(*m_replaced);
    }
  }

  void restartOldVersion() const {
    if (!m_interruptsUsers)
      return;
    tryTo("start the old version again", [this] {
      m_kind.refreshList();
      m_kind.startUsers(*m_replaced);
    });
  }

  const PackageKind& m_kind;
  const std::optional<std::string> m_replaced;
  const Download& m_download;
  Reporter m_reporter;
  bool m_interruptsUsers = false;
  bool m_isDeploying = false;
};

}  // namespace

void installPackage(const Progress& progress, const PackageKind& kind, const Download& download) {
  VIRELO_LOG(information) << "Installing new " << kind.name << " from " << download.url;
  CPackageJob job(progress, kind, std::nullopt, download);
  const auto& reporter = job.reporter();
  reporter.step(0, "install", kind.isProgram ? shared::CDataContainer() : reporter.data);
  if (job.run())
    job.reportSuccess();
}

void updatePackage(const Progress& progress, const PackageKind& kind, const std::string& name,
                   const Download& download) {
  VIRELO_LOG(information) << "Updating " << kind.name << " " << name << " from " << download.url;
  CPackageJob job(progress, kind, name, download);
  job.reporter().step(0, "update");
  if (!job.run())
    return;
  if (!kind.updatedMessage.empty())
    progress(true, 100.0F, kind.updatedMessage, {}, {});
  job.reportSuccess();
}

void removePackage(const Progress& progress, const PackageKind& kind, const std::string& name) {
  VIRELO_LOG(information) << "Removing " << kind.name << " " << name;
  Reporter reporter{progress, kind.name};
  reporter.data.set(kind.name + "Name", name);
  reporter.step(0, "remove");
  try {
    if (kind.isProgram)
      kind.releaseForRemoval(name);
    fs::remove_all(kind.folder / name);
    if (kind.isProgram)
      kind.refreshList();
    if (kind.reportsEndOfRemoval)
      reporter.step(100, "success");
  } catch (const std::exception& exception) {
    reporter.fail("remove", "delete " + kind.name + " : " + name, exception);
  }
}

}  // namespace update::worker
