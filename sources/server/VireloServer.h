#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Util/ServerApplication.h>
#include <boost/shared_ptr.hpp>

#include "server/IPathProvider.h"
#include "server/startupOptions/StartupOptions.h"

/// The process around the supervisor: options, working directory, logging, the stop signals and the exit code.
class CVireloServer : public Poco::Util::ServerApplication {
public:
  /// onReady is called once the server's services all run.
  explicit CVireloServer(std::function<void()> onReady = {});

  /// Why the start or the run failed, for a daemon's starter to tell: the reason as it was written on the standard
  /// error before the log was set up, or as it was logged, then with the log's path; empty after a good run.
  const std::string& failure() const { return m_failure; }

private:
  void defineOptions(Poco::Util::OptionSet& options) override;
  void initialize(Application& self) override;
  int main(const std::vector<std::string>& arguments) override;
  void uninitialize() override;

  void handleHelp(const std::string& name, const std::string& value);
  void handleVersion(const std::string& name, const std::string& value);
  /// The arguments of the command line that are no option, as the refusal of the start names them; empty if none.
  std::string strayArguments() const;
  void endWithoutRunning(int exitCode);
  void displayHelp() const;
  static void displayVersion();
  void configureHttpProxy() const;
  void tellLogged(const std::string& reason);
  void logBanner() const;

  const std::function<void()> m_onReady;
  const boost::shared_ptr<startupOptions::CStartupOptions> m_startupOptions;
  boost::shared_ptr<const IPathProvider> m_pathProvider;
  std::optional<int> m_exitCodeWithoutRun;  // set by help, by version, and by a failed initialisation
  std::string m_failure;
};
