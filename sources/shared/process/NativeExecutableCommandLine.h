/*
 * Keeps a command line as its own strings, unchanged after construction, so that the accessors can
 * hand out references instead of copies.
 */
#pragma once

#include <utility>

#include "shared/process/ICommandLine.h"

namespace shared::process {

class CNativeExecutableCommandLine : public ICommandLine {
public:
  // Taken by value and moved, so a caller that passes temporaries pays for no copy. Nothing is
  // checked here; a wrong path shows only at launch.
  CNativeExecutableCommandLine(std::string executable, std::string workingDirectory, std::vector<std::string> args)
      : m_executable(std::move(executable)), m_workingDirectory(std::move(workingDirectory)), m_args(std::move(args)) {}

  // The references last as long as this object, which must therefore outlive their use.
  const std::string& executable() const override { return m_executable; }
  const std::string& workingDirectory() const override { return m_workingDirectory; }
  const std::vector<std::string>& args() const override { return m_args; }

private:
  std::string m_executable;
  std::string m_workingDirectory;
  std::vector<std::string> m_args;
};

}  // namespace shared::process
