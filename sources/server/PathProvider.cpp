/*
 * Works out the server's paths from the startup options and makes the missing folders, so that a
 * folder that can't be made ends the construction with an exception naming it.
 */
#include "server/PathProvider.h"

#include <stdexcept>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace {

fs::path below(const fs::path& base, const fs::path& path) {
  // An absolute path ignores the base: with the base /opt/v, "logs" becomes /opt/v/logs, while
  // /var/log stays as it is.
  return path.is_absolute() ? path : base / path;
}

}  // namespace

CPathProvider::CPathProvider(const boost::shared_ptr<const startupOptions::IStartupOptions>& options, const Path& base)
    : m_logs(below(base, options->getLogPath())),
      m_webServer(below(base, options->getWebServerInitialPath())),
      m_plugins(below(base, options->getPluginsPath())),
      m_pluginsData(base / "data" / "plugins"),
      m_scripts(base / "scripts"),
      m_scriptInterpreters(below(base, options->getScriptInterpretersPath())),
      m_databaseSqliteFile(below(base, options->getDatabaseSqliteFile())),
      m_backup(below(base, options->getBackupPath())) {
  // Missing parents are made along the way. The website, its widgets and the database file are not
  // in the list, so nothing is made for them here.
  for (const auto& folder : {m_logs, m_pluginsLog, m_pluginsData, m_scriptsLog, m_plugins, m_scripts,
                             m_scriptInterpreters, m_scriptInterpretersLog, m_backup}) {
    try {
      if (!fs::exists(folder))
        fs::create_directories(folder);
    } catch (const fs::filesystem_error& error) {
      throw std::runtime_error("The folder " + fs::absolute(folder).lexically_normal().string() +
                               " can't be made : " + error.code().message());
    }
  }
}
