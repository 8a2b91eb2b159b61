/*
 * Holds the server's paths as constants that are complete once the constructor returns, so the
 * getters hand out references without a lock. Those references last as long as the object. Some
 * paths are set from the options and others are derived from these, which makes the order of the
 * members matter.
 */
#pragma once

#include <boost/shared_ptr.hpp>

#include "server/IPathProvider.h"
#include "server/startupOptions/IStartupOptions.h"

class CPathProvider : public IPathProvider {
public:
  using Path = boost::filesystem::path;

  /// Creates the folders that are missing, or throws. Relative settings are put below `base`.
  explicit CPathProvider(const boost::shared_ptr<const startupOptions::IStartupOptions>& options,
                         const Path& base = {});

  const Path& logsPath() const override { return m_logs; }
  const Path& webServerPath() const override { return m_webServer; }
  const Path& widgetsPath() const override { return m_widgets; }
  const Path& pluginsPath() const override { return m_plugins; }
  const Path& pluginsLogPath() const override { return m_pluginsLog; }
  const Path& pluginsDataPath() const override { return m_pluginsData; }
  const Path& scriptsPath() const override { return m_scripts; }
  const Path& scriptsLogPath() const override { return m_scriptsLog; }
  const Path& scriptInterpretersPath() const override { return m_scriptInterpreters; }
  const Path& scriptInterpretersLogPath() const override { return m_scriptInterpretersLog; }
  const Path& databaseSqliteFile() const override { return m_databaseSqliteFile; }
  const Path& backupPath() const override { return m_backup; }

private:
  const Path m_logs;
  const Path m_webServer;
  const Path m_plugins;
  const Path m_pluginsData;
  const Path m_scripts;
  const Path m_scriptInterpreters;
  const Path m_databaseSqliteFile;
  const Path m_backup;
  // Members are initialised in the order of their declaration, so this one and the three below
  // must stay after m_webServer and m_logs, which they read. With the logs in /var/log, the
  // plugins' logs go to /var/log/plugins.
  const Path m_widgets = m_webServer / "widgets";
  const Path m_pluginsLog = m_logs / "plugins";
  const Path m_scriptsLog = m_logs / "scripts";
  const Path m_scriptInterpretersLog = m_logs / "scriptInterpreters";
};
