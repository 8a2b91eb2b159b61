#pragma once

#include <functional>
#include <string>

namespace tools {

class COperatingSystem {
public:
  /// Runs a shell command and returns its status as system() does.
  using CommandRunner = std::function<int(const std::string& command)>;

  static std::string getName() { return "linux"; }

  /// Powers the machine off, or reboots it. Logs a failure and returns false.
  static bool shutdown(bool reboot, const CommandRunner& run = runInShell);

  static const char* shutdownCommand(bool reboot) {
    return reboot ? "shutdown --reboot now" : "shutdown --poweroff now";
  }
  static int runInShell(const std::string& command);
};

}  // namespace tools
