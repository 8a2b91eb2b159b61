#include "server/VireloServer.h"

#include <csignal>
#include <future>
#include <iostream>

#include <Poco/Environment.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/OptionProcessor.h>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/version.hpp>
#include <google/protobuf/stubs/common.h>
#include <openssl/opensslv.h>

#include "server/InstallationLock.h"
#include "server/PathProvider.h"
#include "server/RunningInformation.h"
#include "server/ServerVersion.h"
#include "server/Supervisor.h"
#include "server/logging/LogConfiguration.h"
#include "server/logging/LogSizeLimit.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"
#include "shared/ServiceLocator.h"
#include "shared/communication/QueueScope.h"
#include "shared/exception/Exception.h"
#include "shared/process/ApplicationStopHandler.h"

namespace {

using shared::event::CEventHandler;
using shared::exception::describe;

constexpr int kExitFailure = 1;
constexpr int kStopRequested = 0;
constexpr int kSupervisorEnded = 1;
constexpr std::chrono::seconds kEndTimeout(30);

/// A closed connection or a file at its size limit must fail the write, not end the process. An empty handler does
/// that, and unlike SIG_IGN it is not passed on to the children.
void surviveFailedWrites() {
  for (const auto number : {SIGPIPE, SIGXFSZ})
    std::signal(number, [](int) {});
}

/// Runs the supervisor until a stop is requested or its start has failed, and returns the text of its failure, if any.
std::optional<std::string> supervise(const boost::shared_ptr<const IPathProvider>& pathProvider,
                                     shared::process::IApplicationStopHandler& stopHandler,
                                     const std::shared_future<void>& end, std::function<void()> onReady) {
  const auto stopQueue = boost::make_shared<CEventHandler>();
  stopHandler.setApplicationStopHandler([stopQueue, end] {
    stopQueue->postEvent(kStopRequested);
    if (end.wait_for(kEndTimeout) == std::future_status::ready)
      return true;
    VIRELO_LOG(error) << "Fail to wait the app end event";
    return false;
  });

  CSupervisor supervisor(
      pathProvider, [stopQueue] { stopQueue->postEvent(kSupervisorEnded); }, std::move(onReady));
  shared::CNamedThread thread(
      "Supervisor", [&supervisor](const shared::CStopRequest&) { supervisor.run(); },
      [&supervisor] { supervisor.requestToStop(); });
  VIRELO_LOG(debug) << "Virelo is running...";

  // A server without its services must not look healthy to whoever watches the process: it ends as if stopped.
  if (stopQueue->waitForEvents() == kStopRequested) {
    // Logged here rather than by the requesting thread, which a late signal could start after the log is closed.
    VIRELO_LOG(debug) << "Receive termination request";
    VIRELO_LOG(information) << "Receive termination request : ask supervisor to stop...";
    thread.requestStop();
  }
  thread.join();
  VIRELO_LOG(debug) << "Supervisor stopped";
  if (supervisor.hasFailed())
    return supervisor.failure();
  return std::nullopt;
}

}  // namespace

CVireloServer::CVireloServer(std::function<void()> onReady)
    : m_onReady(std::move(onReady)), m_startupOptions(boost::make_shared<startupOptions::CStartupOptions>(config())) {
  setUnixOptions(true);
}

void CVireloServer::defineOptions(Poco::Util::OptionSet& options) {
  using Poco::Util::Option;
  using Callback = Poco::Util::OptionCallback<CVireloServer>;

  ServerApplication::defineOptions(options);
  options.addOption(Option("help", "h", "display help information on command line arguments")
                        .callback(Callback(this, &CVireloServer::handleHelp)));
  options.addOption(Option("version", "v", "display version").callback(Callback(this, &CVireloServer::handleVersion)));
  m_startupOptions->defineOptions(options);
}

void CVireloServer::initialize(Application& self) {
  if (m_exitCodeWithoutRun)  // --help and --version only print: they may run where nothing can be written
    return;
  if (const auto stray = strayArguments(); !stray.empty()) {
    m_failure = stray;
    std::cerr << m_failure << std::endl;
    return endWithoutRunning(EXIT_CONFIG);
  }

  // POCO would take any failure here for a bad command line.
  try {
    loadConfiguration();
    ServerApplication::initialize(self);
    boost::filesystem::current_path(boost::filesystem::path(config().getRawString("application.path")).parent_path());
    m_pathProvider = boost::make_shared<CPathProvider>(m_startupOptions);
    logging::CLogConfiguration::configure(m_startupOptions->getLogLevel(), m_pathProvider->logsPath());
    configureHttpProxy();
  } catch (const std::exception& exception) {
    m_failure = describe(exception);
    std::cerr << m_failure << std::endl;
    endWithoutRunning(EXIT_SOFTWARE);
  }
}

int CVireloServer::main(const std::vector<std::string>&) {
  if (m_exitCodeWithoutRun)
    return *m_exitCodeWithoutRun;

  // The stop handler's end waits for the requests under way, which the end's destruction releases.
  shared::process::CApplicationStopHandler stopHandler;
  std::promise<void> end;
  try {
    const auto runningInformation = boost::make_shared<CRunningInformation>(config().getRawString("application.path"));
    shared::CLog::setThreadName("Main");
    const auto dataFolder = m_pathProvider->pluginsDataPath().parent_path();
    const CInstallationLock installation(dataFolder / "server.lock", dataFolder.parent_path());
    surviveFailedWrites();
    logBanner();
    shared::CServiceLocator::instance().push<startupOptions::IStartupOptions>(m_startupOptions);
    shared::CServiceLocator::instance().push<IRunningInformation>(runningInformation);

    const shared::communication::CQueueScope queues(dataFolder / "queues.lock");
    if (queues.removedCount() != 0)
      VIRELO_LOG(information) << "Removed " << queues.removedCount() << " message queues that an earlier run left";

    constexpr std::uintmax_t kMebibyte = 1024 * 1024;
    const logging::CLogSizeLimit logSizeLimit(
        m_pathProvider->logsPath(), static_cast<std::uintmax_t>(m_startupOptions->getLogMaxSize()) * kMebibyte);
    const auto failure = supervise(m_pathProvider, stopHandler, end.get_future().share(), m_onReady);
    VIRELO_LOG(information) << "Virelo is stopped";
    if (!failure)
      return EXIT_OK;
    tellLogged(*failure);
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << describe(exception);
    tellLogged(describe(exception));
  }
  return kExitFailure;
}

void CVireloServer::tellLogged(const std::string& reason) {
  boost::system::error_code unknown;
  const auto folder = boost::filesystem::current_path(unknown);
  const auto log = boost::filesystem::absolute(m_pathProvider->logsPath() / "virelo.log", folder).lexically_normal();
  m_failure = reason + " (logged in " + log.string() + ")";
}

void CVireloServer::uninitialize() {
  ServerApplication::uninitialize();
  if (!m_exitCodeWithoutRun)
    std::cout << "Virelo is shutted down" << std::endl;
}

void CVireloServer::handleHelp(const std::string&, const std::string&) {
  displayHelp();
  endWithoutRunning(EXIT_OK);
}

void CVireloServer::handleVersion(const std::string&, const std::string&) {
  displayVersion();
  endWithoutRunning(EXIT_OK);
}

// The frame hands what is no option to main() alone, once the folders and the log are made; read as it reads them,
// they are refused before anything is.
std::string CVireloServer::strayArguments() const {
  Poco::Util::OptionProcessor processor(options());
  processor.setUnixStyle(true);
  std::string stray;
  for (auto argument = std::next(argv().begin()); argument != argv().end(); ++argument) {
    std::string name, value;
    if (!processor.process(*argument, name, value))
      stray += " \"" + *argument + '"';
  }
  return stray.empty() ? stray : "Unexpected arguments, which are no options:" + stray;
}

void CVireloServer::endWithoutRunning(int exitCode) {
  m_exitCodeWithoutRun = exitCode;
  stopOptionsProcessing();
}

void CVireloServer::displayHelp() const {
  Poco::Util::HelpFormatter formatter(options());
  formatter.setUnixStyle(true);
  formatter.setCommand(commandName());
  formatter.setUsage("OPTIONS");
  formatter.setHeader("Virelo command line usage");
  formatter.setIndent(8);  // POCO's own choice, the width of the longest option, leaves no room for the text
  formatter.format(std::cout);
}

void CVireloServer::displayVersion() {
  const auto poco = Poco::Environment::libraryVersion();
  std::cout << "Virelo version " << ServerVersion() << "\n"
            << "Libraries: \n"
            << "    boost: " << BOOST_VERSION / 100000 << '.' << BOOST_VERSION / 100 % 1000 << '.'
            << BOOST_VERSION % 100 << "\n"
            << "    " << OPENSSL_VERSION_TEXT << "\n"
            << "    poco: " << (poco >> 24) << '.' << (poco >> 16 & 0xFF) << '.' << (poco >> 8 & 0xFF) << "\n"
            << "    protobuf:  " << google::protobuf::internal::VersionString(GOOGLE_PROTOBUF_VERSION) << std::endl;
}

void CVireloServer::configureHttpProxy() const {
  Poco::Net::HTTPClientSession::ProxyConfig proxy;
  proxy.host = m_startupOptions->getProxyHost().value_or("");
  proxy.port = m_startupOptions->getProxyPort().value_or(80);
  proxy.username = m_startupOptions->getProxyUsername().value_or("");
  proxy.password = m_startupOptions->getProxyPassword().value_or("");
  proxy.nonProxyHosts = m_startupOptions->getProxyBypassRegex().value_or("");
  Poco::Net::HTTPClientSession::setGlobalProxyConfig(proxy);
}

void CVireloServer::logBanner() const {
  // Not VIRELO_LOG: the settings are read at every level, so that a malformed one always ends the start here.
  const auto line = [](const auto&... parts) { (shared::CLog::logStream()->information() << ... << parts); };
  const auto& settings = *m_startupOptions;
  const std::string stars(68, '*');

  line('\n', stars);
  line("Virelo ", ServerVersion(), " is starting");
  line(stars);
  if (settings.getDeveloperMode()) {
    line("** !! Developer Mode Enabled !! **");
    line(stars);
  }

  line("Startup options :");
  line("\tLog level = ", settings.getLogLevel());
  line("\tLog path = ", settings.getLogPath());
  line("\tLog max size = ", settings.getLogMaxSize(), " MiB");
  line("\tWeb server port number = ", settings.getWebServerPortNumber());
  line("\tSSL activated = ", settings.getUseSSL());
  line("\tSSL Web server port number = ", settings.getSSLWebServerPortNumber());
  line("\tWeb server ip = ", settings.getWebServerIPAddress());
  line("\tWeb server path = ", settings.getWebServerInitialPath());
  line("\tDatabase engine = ", settings.getDatabaseEngine());
  if (settings.getDatabaseEngine() == startupOptions::EDatabaseEngine::kSqlite) {
    line("\t\tSqlite Database path = ", settings.getDatabaseSqliteFile());
  } else {
    line("\t\tPostgresql host = ", settings.getDatabasePostgresqlHost(), ':', settings.getDatabasePostgresqlPort());
    line("\t\tPostgresql database = ", settings.getDatabasePostgresqlDbName());
    line("\t\tPostgresql login = ", settings.getDatabasePostgresqlLogin());
  }
  if (settings.getNoPasswordFlag())
    line("\tnoPassword = true");
  line(stars);

  // The command line refuses what it does not know; the file can only be told of, and the start goes on.
  const auto unknown = m_startupOptions->unknownSettings();
  for (const auto& key : unknown.keys)
    VIRELO_LOG(warning) << "Unknown key in virelo.ini, ignored: " << key;
  for (const auto& section : unknown.sections)
    VIRELO_LOG(warning) << "Unknown section in virelo.ini, ignored: [" << section << ']';
}
