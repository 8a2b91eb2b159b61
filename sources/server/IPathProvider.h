#pragma once

#include <boost/filesystem/path.hpp>

/// The server's folders and files, fixed at start. Relative ones resolve against the working directory, which is the
/// executable's folder. Any thread may call.
class IPathProvider {
public:
  virtual ~IPathProvider() = default;

  virtual const boost::filesystem::path& logsPath() const = 0;
  virtual const boost::filesystem::path& webServerPath() const = 0;
  virtual const boost::filesystem::path& widgetsPath() const = 0;
  virtual const boost::filesystem::path& pluginsPath() const = 0;
  virtual const boost::filesystem::path& pluginsLogPath() const = 0;
  virtual const boost::filesystem::path& pluginsDataPath() const = 0;
  virtual const boost::filesystem::path& scriptsPath() const = 0;
  virtual const boost::filesystem::path& scriptsLogPath() const = 0;
  virtual const boost::filesystem::path& scriptInterpretersPath() const = 0;
  virtual const boost::filesystem::path& scriptInterpretersLogPath() const = 0;
  virtual const boost::filesystem::path& databaseSqliteFile() const = 0;
  virtual const boost::filesystem::path& backupPath() const = 0;
};
