/*
 * Runs the server from start to stop: it builds the services in the order of their dependencies,
 * waits for a request to stop, then stops them and records how the run ended. CServices owns the
 * services and knows how to start them and which steps stop them, while CSupervisor decides when,
 * and passes the start and each stop step through attempt(). What a step throws ends there, in a
 * warning or in fail(), so the remaining steps still run. A start that fails halfway goes through
 * the same stop steps, which skip what was never created.
 */
#include "server/Supervisor.h"

#include <vector>

#include <Poco/Environment.h>
#include <Poco/Net/NetException.h>
#include <boost/make_shared.hpp>

#include "server/IRunningInformation.h"
#include "server/automation/RuleManager.h"
#include "server/automation/interpreter/Manager.h"
#include "server/communication/PluginGateway.h"
#include "server/dataAccessLayer/DataAccessLayer.h"
#include "server/database/Factory.h"
#include "server/database/SessionLostException.h"
#include "server/database/common/SpaceFloor.h"
#include "server/dateTime/DateTimeNotifier.h"
#include "server/dateTime/TimeZoneProvider.h"
#include "server/location/IpApiAutoLocation.h"
#include "server/location/Location.h"
#include "server/notification/NotificationCenter.h"
#include "server/pluginSystem/Manager.h"
#include "server/startupOptions/IStartupOptions.h"
#include "server/task/Scheduler.h"
#include "server/task/ZipWriter.h"
#include "server/update/UpdateManager.h"
#include "server/web/access/AccessRules.h"
#include "server/web/authentication/BasicAuthentication.h"
#include "server/web/authentication/LoginBan.h"
#include "server/web/edge/WebServer.h"
#include "server/web/handlers/FrontHandler.h"
#include "server/web/rest/service/Acquisition.h"
#include "server/web/rest/service/AutomationRule.h"
#include "server/web/rest/service/Configuration.h"
#include "server/web/rest/service/Device.h"
#include "server/web/rest/service/EventLogger.h"
#include "server/web/rest/service/Maintenance.h"
#include "server/web/rest/service/Page.h"
#include "server/web/rest/service/Plugin.h"
#include "server/web/rest/service/PluginEventLogger.h"
#include "server/web/rest/service/Recipient.h"
#include "server/web/rest/service/System.h"
#include "server/web/rest/service/Task.h"
#include "server/web/rest/service/Update.h"
#include "server/web/rest/service/Widget.h"
#include "shared/Log.h"
#include "shared/ServiceLocator.h"
#include "shared/exception/Exception.h"

namespace {

using boost::make_shared;
using boost::shared_ptr;
using database::entities::ESystemEventCode;
using shared::exception::CException;

constexpr int kStopRequested = 0;
// The routing and the access rules are both given these two prefixes, and have to agree on them.
constexpr const char* kRestPrefix = "/rest/";
constexpr const char* kWebSocketPrefix = "/ws";

shared::CServiceLocator& locator() {
  return shared::CServiceLocator::instance();
}

/// The exception that is being handled: what a failure of the run logs after "Supervisor : ", and its text alone.
struct Failure {
  std::string line;
  std::string text;
};

// Call it only while an exception is being handled: the bare throw below raises that exception
// again to find its type, and ends the process when there is none.
Failure currentException() {
  const auto failure = [](const char* kind, const std::string& text) { return Failure{kind + text, text}; };
  try {
    // The handlers go from the narrow type to the wide one, as the one for std::exception would
    // also take a Poco::Net::NetException.
    throw;
  } catch (const Poco::Net::NetException& exception) {
    return failure("net exception ", exception.displayText());
  } catch (const CException& exception) {
    return failure("unhandled shared::exception::CException ", exception.what());
  } catch (const std::exception& exception) {
    return failure("unhandled exception ", shared::exception::describe(exception));
  } catch (...) {
    return {"unhandled exception.", "unknown error"};
  }
}

/// Logs the exception that is being handled, and returns its text.
std::string logCurrentException() {
  auto failure = currentException();
  VIRELO_LOG(error) << "Supervisor : " << failure.line;
  // The text is a member of a local object, so it would be copied without the explicit move.
  return std::move(failure.text);
}

/// Keeps a service in the locator from set() until reset() or its own end.
template <typename Service>
class CPublished {
public:
  ~CPublished() { reset(); }

  // Call it once before a reset(): a second call would replace the only pointer by which reset()
  // can remove the first service.
  void set(const shared_ptr<Service>& service) { locator().push(m_service = service); }
  // The member is emptied as the service is removed, so the destructor does nothing after an
  // explicit reset().
  void reset() {
    if (m_service)
      locator().remove(std::exchange(m_service, {}));
  }

private:
  shared_ptr<Service> m_service;
};

/// The step that stops a service and lets go of it; it does nothing when the start never got that far.
template <typename Service>
std::function<void()> stopping(shared_ptr<Service>& service) {
  // It holds a reference to the member, not a copy, so it sees what the start has created by the
  // time it runs, and must not outlive the member. The member is emptied before stop() is called,
  // so a stop() that throws is not tried again; the temporary pointer keeps the service alive
  // until the call ends.
  return [&service] {
    if (service)
      std::exchange(service, {})->stop();
  };
}

}  // namespace

/// The members stand in the order of their creation, and so are released in the reverse one.
class CSupervisor::CServices {
public:
  // Nothing is opened before start(), so stopSteps() and addEvent() also work on an object whose
  // start failed at its first line.
  explicit CServices(shared_ptr<const IPathProvider> pathProvider) : m_pathProvider(std::move(pathProvider)) {}

  /// isStopAsked tells a start that waits, for plugins that cannot record that they run, to go on.
  void start(const std::function<bool()>& isStopAsked) {
    // The options have to be in the locator by now, as the database, the web server and several
    // services are set up from them.
    m_options = locator().get<startupOptions::IStartupOptions>();
    openDatabase();
    createServices();
    createWebServer();
    registerRestServices();

    // Requests can come in from here on, so the handler is fully configured and its REST services
    // are registered before. The plugins and rules start after it, while the server does not yet
    // report itself as fully loaded.
    m_webServer->start();
    m_pluginManager->start(boost::posix_time::minutes(2), isStopAsked);
    m_ruleManager->start();
    m_minuteTick = make_shared<dateTime::CDateTimeNotifier>();
    m_minuteTick->start();
    // On a full disk the server still serves, so that what filled it can be removed.
    try {
      // Only a database failure is passed over here; another exception leaves start() and makes it
      // fail.
      addEvent(ESystemEventCode::kStarted);
    } catch (const database::CDatabaseException& failure) {
      VIRELO_LOG(warning) << "Supervisor : the start goes on without recording it : " << failure.what();
    }
    locator().get<IRunningInformation>()->setServerFullyLoaded();
  }

  // Returns the steps rather than running them, so that the caller can guard each one by itself.
  // The rule manager leaves the locator before it is stopped, so that nobody looks up one that is
  // stopping.
  std::vector<std::function<void()>> stopSteps() {
    // Long work ends at its next step first, so that no worker that does it holds up the web server's stop.
    return {
        [this] {
          // Null when the start failed before it created the data provider.
          if (m_dataProvider)
            m_dataProvider->stopLongWork();
        },
        stopping(m_minuteTick),
        stopping(m_webServer),
        [this] { m_publishedRuleManager.reset(); },
        stopping(m_ruleManager),
        stopping(m_scheduler),
        stopping(m_pluginManager),
    };
  }

  /// Does nothing before the database is open.
  void addEvent(const ESystemEventCode& code, const std::string& what = "") const {
    // m_data is set only once the database has loaded, so a failure to load it reaches the log but
    // not the events.
    if (m_data)
      m_data->getEventLogger()->addEvent(code, "virelo", what);
  }

private:
  void openDatabase() {
    // Its member is declared before those of the database, so it stays in the locator until they
    // have been released.
    m_publishedNotificationCenter.set(make_shared<notification::CNotificationCenter>());
    m_dataProvider = database::CFactory(m_pathProvider, m_options).createDataProvider();
    if (!m_dataProvider->load())
      throw CException("Fail to load database : " + m_dataProvider->loadFailure());
    m_data = make_shared<dataAccessLayer::CDataAccessLayer>(m_dataProvider);
    m_publishedData.set(m_data);
  }

  void createServices() {
    const auto configuration = m_data->getConfigurationManager();
    m_location = make_shared<location::CLocation>(configuration, make_shared<location::CIpApiAutoLocation>());
    m_timeZones = make_shared<dateTime::CTimeZoneDatabase>();
    m_timeZoneProvider = make_shared<dateTime::CTimeZoneProvider>(configuration, m_timeZones, "Europe/Paris");

    // This comes before the scheduler exists, so no task of it can be writing an archive that
    // would be taken for an unfinished one.
    task::removeUnfinishedArchives(m_pathProvider->backupPath());
    m_scheduler = make_shared<task::CScheduler>(m_data->getEventLogger());
    m_pluginManager =
        make_shared<pluginSystem::CManager>(m_pathProvider, m_dataProvider, m_data, m_location, m_scheduler);
    m_scheduler->start();
    m_pluginGateway =
        make_shared<communication::CPluginGateway>(m_dataProvider, m_data->getAcquisitionHistorizer(), m_pluginManager);

    m_interpreterManager = make_shared<automation::interpreter::CManager>(m_pathProvider);
    m_ruleManager = make_shared<automation::CRuleManager>(m_interpreterManager, m_dataProvider, m_pluginGateway,
                                                          m_data->getKeywordManager(), m_data->getEventLogger(),
                                                          m_location, m_timeZoneProvider);
    m_publishedRuleManager.set(m_ruleManager);

    // It takes the scheduler and the plugin and interpreter managers, so it is created after them.
    m_updateManager =
        make_shared<update::CUpdateManager>(m_scheduler, m_pluginManager, m_interpreterManager,
                                            m_data->getEventLogger(), m_options->getDeveloperMode(), m_pathProvider);
  }

  web::http::ConnectionLimits webLimits() const {
    web::http::ConnectionLimits limits;
    limits.maximumBodySize = static_cast<std::size_t>(m_options->getMaximumBodySize());
    limits.bodyBudget = static_cast<std::size_t>(m_options->getBodyBudget());
    limits.requestDeadline = std::chrono::seconds(m_options->getRequestDeadline());
    // Derived from the deadline rather than set by an option: a deadline of 30 seconds gives 60
    // for the answer.
    limits.answerTimeout = 2 * limits.requestDeadline;
    return limits;
  }

  void createWebServer() {
    const auto limits = webLimits();
    // The handler and the server get the same limits, so both work to one maximum body size.
    m_webHandler = std::make_unique<web::handlers::CFrontHandler>(limits.maximumBodySize, limits.websocket);
    auto& configurator = *m_webHandler;
    configurator.websiteHandlerConfigure(m_pathProvider->webServerPath().string());
    configurator.restHandlerConfigure(kRestPrefix);
    configurator.webSocketConfigure(kWebSocketPrefix);
    configurator.allowExternalAccess(m_options->getAllowExternalAccess());
    // These three folders have settings of their own and need not lie below the website's folder,
    // so aliases make them reachable.
    configurator.websiteHandlerAddAlias("plugins", m_pathProvider->pluginsPath().string());
    configurator.websiteHandlerAddAlias("scriptInterpreters", m_pathProvider->scriptInterpretersPath().string());
    configurator.websiteHandlerAddAlias("backups", m_pathProvider->backupPath().string());
    configurator.configureAuthentication(make_shared<authentication::CBasicAuthentication>(
        m_data->getConfigurationManager(), m_options->getNoPasswordFlag()));
    configurator.configureLoginBan(make_shared<authentication::CLoginBan>(m_options->getLoginAttempts()));
    configurator.configureAccessRules(make_shared<web::access::CAccessRules>(
        web::access::CAccessRules::Settings{m_options->getAllowExternalAccess(), Poco::Environment::nodeName(),
                                            m_options->getAllowedHosts(), kRestPrefix, kWebSocketPrefix}));

    // Without running information in the locator, the web server gets an empty version.
    const auto running = locator().get<IRunningInformation>();
    m_webServer = boost::make_shared<web::edge::CWebServer>(
        m_options->getWebServerIPAddress(), m_options->getUseSSL(), m_options->getWebServerPortNumber(),
        m_options->getSSLWebServerPortNumber(), *m_webHandler, limits,
        running ? running->getSoftwareVersion().get<std::string>("version") : std::string());
  }

  // Needs the web handler, so it follows createWebServer(); the services keep what they are given
  // here, which createServices() must have made.
  void registerRestServices() {
    namespace service = web::rest::service;
    serve<service::CPlugin>(m_dataProvider, m_pluginManager, m_data->getDeviceManager(), *m_pluginGateway,
                            m_options->getDeveloperMode());
    serve<service::CDevice>(m_dataProvider, m_pluginManager, m_data->getDeviceManager(), m_data->getKeywordManager(),
                            *m_pluginGateway);
    serve<service::CPage>(m_dataProvider);
    serve<service::CWidget>(m_dataProvider, m_pathProvider->webServerPath().string());
    serve<service::CConfiguration>(m_data->getConfigurationManager());
    serve<service::CPluginEventLogger>(m_dataProvider);
    serve<service::CEventLogger>(m_data->getEventLogger());
    serve<service::CSystem>(m_timeZones);
    serve<service::CAcquisition>(m_dataProvider);
    // The scripts and the backups each have their own floor, as their folders may be on different
    // disks; the size comes from one setting.
    serve<service::CAutomationRule>(
        m_ruleManager,
        floorOf(m_pathProvider->scriptsPath(), {"the rules' scripts", "new code is refused", "code is written"}));
    serve<service::CTask>(m_scheduler);
    serve<service::CRecipient>(m_dataProvider);
    serve<service::CUpdate>(m_updateManager);
    serve<service::CMaintenance>(
        m_pathProvider, m_dataProvider->getDatabaseRequester(), m_dataProvider->getKeywordRequester(),
        m_dataProvider->getAcquisitionRequester(), m_scheduler,
        floorOf(m_pathProvider->backupPath(), {"the backups", "new archives are refused", "archives are written"}));
  }

  shared_ptr<database::common::CSpaceFloor> floorOf(const boost::filesystem::path& folder,
                                                    const database::common::FloorTexts& texts) const {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // The setting counts in MiB and is widened to 64 bits before the product: 5000 gives
    // 5,242,880,000 bytes, more than 32 bits can hold.
    return boost::make_shared<database::common::CSpaceFloor>(
        static_cast<std::uint64_t>(m_options->getFreeSpaceFloor()) * kMiB,
        database::common::CSpaceFloor::ofFolder(folder.string()), texts,
        database::common::CPromisedRoom::ofFolder(folder.string()));
  }

  // Builds the service with the arguments as they were passed, and hands it to the web handler,
  // which must exist by then.
  template <typename Service, typename... Arguments>
  void serve(Arguments&&... arguments) {
    m_webHandler->restHandlerRegisterService(boost::make_shared<Service>(std::forward<Arguments>(arguments)...));
  }

  const shared_ptr<const IPathProvider> m_pathProvider;
  shared_ptr<startupOptions::IStartupOptions> m_options;
  CPublished<notification::CNotificationCenter> m_publishedNotificationCenter;
  shared_ptr<database::IDataProvider> m_dataProvider;
  // Being set means that the database is open, which addEvent() relies on.
  shared_ptr<dataAccessLayer::IDataAccessLayer> m_data;
  CPublished<dataAccessLayer::IDataAccessLayer> m_publishedData;
  shared_ptr<shared::ILocation> m_location;
  shared_ptr<dateTime::CTimeZoneDatabase> m_timeZones;
  shared_ptr<dateTime::ITimeZoneProvider> m_timeZoneProvider;
  shared_ptr<task::CScheduler> m_scheduler;
  shared_ptr<pluginSystem::CManager> m_pluginManager;
  shared_ptr<communication::ISendMessageAsync> m_pluginGateway;
  shared_ptr<automation::interpreter::IManager> m_interpreterManager;
  shared_ptr<automation::IRuleManager> m_ruleManager;
  // Declared after the pointer above, so it leaves the locator first when the members are
  // released.
  CPublished<automation::IRuleManager> m_publishedRuleManager;
  shared_ptr<update::IUpdateManager> m_updateManager;
  std::unique_ptr<web::handlers::CFrontHandler> m_webHandler;  // outlives the server, which uses it
  shared_ptr<web::edge::IWebServer> m_webServer;
  // Created last, as the tick begins once the plugins and rules have started, and the first
  // service to be stopped.
  shared_ptr<dateTime::CDateTimeNotifier> m_minuteTick;
};

// Returns once the services are stopped and released, whether a stop was requested or the run
// failed. Failures are not thrown to the caller but kept in m_failed and m_failure.
void CSupervisor::run() {
  VIRELO_LOG(debug) << "Supervisor is starting";
  // Stays false when the start or the wait throws. It then makes a database failure during the
  // stop count as a failure, and leads to the call of m_endedByItself.
  bool stopRequested = false;
  {
    // The block releases the services before the last log line and before m_endedByItself is
    // called.
    CServices services(m_pathProvider);
    attempt(services, [&] {
      services.start([this] { return m_isStopAsked.load(); });
      // From here on a failure is one of the run, which fail() logs with the kind of the
      // exception.
      m_isStarting = false;
      VIRELO_LOG(information) << "Supervisor is running...";
      if (m_started)
        m_started();
      m_eventHandler.waitForEvents();
      stopRequested = true;
      VIRELO_LOG(debug) << "Supervisor is stopping...";
    });
    // Repeated for a start that threw before it got to clear the flag; otherwise a failure while
    // stopping would be logged as one of the start.
    m_isStarting = false;
    // Each step has its own attempt(), so one that throws does not keep the later services from
    // being stopped.
    for (const auto& step : services.stopSteps())
      attempt(services, step, stopRequested);
    // A run that failed has had its crash event attempted instead, so it is not also recorded as a
    // normal stop.
    if (!m_failed)
      attempt(
          services, [&] { services.addEvent(ESystemEventCode::kStopped); }, stopRequested);
  }
  VIRELO_LOG(information) << "Supervisor is stopped";
  if (!stopRequested)
    m_endedByItself();
}

// Both lines are needed: the flag is what a start still waiting for plugins looks at, and the
// event is what wakes the wait in run().
void CSupervisor::requestToStop() {
  m_isStopAsked = true;
  m_eventHandler.postEvent(kStopRequested);
}

// Runs one step and deals with what it throws. A database failure during a requested stop is only
// a warning and leaves m_failed alone, so the stop can still be recorded; everything else goes to
// fail().
void CSupervisor::attempt(const CServices& services, const std::function<void()>& step, bool isStopAsked) {
  try {
    step();
  } catch (const database::CDatabaseException& failure) {
    if (!isStopAsked)
      return fail(services);
    // Tells a lost session from other database failures, such as a refused write, just to word the
    // warning.
    const bool isLost = dynamic_cast<const database::CSessionLostException*>(&failure) != nullptr;
    VIRELO_LOG(warning) << "Supervisor : the stop goes on "
                        << (isLost ? "without the database : " : "without recording it : ") << failure.what();
  } catch (...) {
    fail(services);
  }
}

// Call it only from a handler, as it reads the exception being handled. Each failure is logged and
// offered to the event log, not just the first.
void CSupervisor::fail(const CServices& services) {
  std::string text;
  if (m_isStarting) {
    // A port in use or a file that can't be read: a refusal of the start, which the server ends at once.
    text = currentException().text;
    VIRELO_LOG(error) << "Supervisor : the start fails : " << text;
  } else
    text = logCurrentException();
  // The first failure is the one kept: when a port in use ends the start and a service then fails
  // to stop, m_failure still tells of the port.
  if (!std::exchange(m_failed, true))
    m_failure = text;
  // The text is taken before this, because inside the handler below the current exception is the
  // one that addEvent() threw. That one is logged and goes no further, so the stop continues.
  try {
    services.addEvent(ESystemEventCode::kVireloCrash, text);
  } catch (...) {
    logCurrentException();  // the database itself may be what has failed
  }
}
