#pragma once

#include <string>
#include <vector>

namespace shared::process {

class ICommandLine {
public:
  virtual ~ICommandLine() = default;

  /// Sought in the PATH when it holds no '/'; a relative path starts at the working directory.
  virtual const std::string& executable() const = 0;
  /// Empty for that of this process.
  virtual const std::string& workingDirectory() const = 0;
  /// Without the program's name.
  virtual const std::vector<std::string>& args() const = 0;
};

}  // namespace shared::process
