// Requests from a web client, through the REST dispatcher into the services, on one database that lives as long as the
// fuzzer. The input is a list of requests parted by NUL bytes; each one is "METHOD uri" on its first line, the URI
// being what follows the REST prefix with its query, and then the body.
//
// The package updates are left out: they would go to the network. No plugin is installed, so none is started.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/Logger.h>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "Fuzzing.h"
#include "server/automation/RuleManager.h"
#include "server/automation/interpreter/Manager.h"
#include "server/dateTime/TimeZoneDatabase.h"
#include "server/dateTime/TimeZoneProvider.h"
#include "server/web/handlers/RestRequestHandler.h"
#include "server/web/http/ConnectionLimits.h"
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
#include "server/web/rest/service/Widget.h"
#include "shared/DataContainer.h"
#include "support/plugins/PluginHost.h"

namespace {

namespace service = web::rest::service;

using fuzzing::require;

/// The services of the running server, on a fresh database.
class CServer {
public:
  CServer() {
    // Plain remove takes away a file, a link or an empty folder, and throws on a filled one, so
    // this entry must stay one of those. It has to go before the services are built below.
    boost::filesystem::remove(m_host.paths()->pluginsPath() / "thermostat");
    const auto& provider = m_host.provider();
    const auto& layer = m_host.layer();
    const auto shortWait = boost::posix_time::milliseconds(20);

    // One time zone database serves both the rule manager's provider and the system service.
    const auto timeZones = boost::make_shared<dateTime::CTimeZoneDatabase>();
    m_ruleManager = boost::make_shared<automation::CRuleManager>(
        boost::make_shared<automation::interpreter::CManager>(m_host.paths()), provider, m_host.gateway(),
        layer->getKeywordManager(), layer->getEventLogger(), m_host.location(),
        boost::make_shared<dateTime::CTimeZoneProvider>(layer->getConfigurationManager(), timeZones, "Europe/Paris"));

    // Every service has to be in the list before the handler is built at the end of the
    // constructor, as nothing is added to it afterwards.
    serve<service::CPlugin>(provider, m_host.manager(), layer->getDeviceManager(), *m_host.gateway(), false, shortWait);
    serve<service::CDevice>(provider, m_host.manager(), layer->getDeviceManager(), layer->getKeywordManager(),
                            *m_host.gateway(), shortWait);
    serve<service::CPage>(provider);
    serve<service::CWidget>(provider, m_host.paths()->webServerPath().string());
    serve<service::CConfiguration>(layer->getConfigurationManager());
    serve<service::CPluginEventLogger>(provider);
    serve<service::CEventLogger>(layer->getEventLogger());
    serve<service::CSystem>(timeZones);
    serve<service::CAcquisition>(provider);
    serve<service::CAutomationRule>(m_ruleManager);
    serve<service::CTask>(m_host.scheduler());
    serve<service::CRecipient>(provider);
    serve<service::CMaintenance>(m_host.paths(), provider->getDatabaseRequester(), provider->getKeywordRequester(),
                                 provider->getAcquisitionRequester(), m_host.scheduler());
    m_handler = std::make_unique<const web::handlers::CRestRequestHandler>(
        "", m_services, web::http::ConnectionLimits().maximumBodySize);
  }

  // The body of a destructor runs before the members go, so the rules are stopped while the
  // database layer, the services and the handler still exist.
  ~CServer() { m_ruleManager->stop(); }

  /// What the client would receive.
  std::string answer(const std::string& method, const std::string& uri, const std::string& body) const {
    // The body is handed over as a function that captures it by reference, so it is valid only
    // until this call returns.
    return m_handler->answer(method, uri, [&] { return body; });
  }

private:
  // Forwarding keeps an argument such as *m_host.gateway() a reference on its way to the
  // constructor of the service.
  template <typename Service, typename... Arguments>
  void serve(Arguments&&... arguments) {
    m_services.push_back(boost::make_shared<Service>(std::forward<Arguments>(arguments)...));
  }

  // Declared first, so it is built before the other members and destroyed after them; what they
  // took from it lasts as long as they do.
  support::CPluginHost m_host;
  boost::shared_ptr<automation::CRuleManager> m_ruleManager;
  web::handlers::CRestRequestHandler::Services m_services;
  std::unique_ptr<const web::handlers::CRestRequestHandler> m_handler;
};

// Splits one request and checks its answer: "PUT a/1\n{}" gives the method "PUT", the URI "a/1"
// and the body "{}". Only the first space parts the two, so later ones stay in the URI, and a
// first line without a space is dropped unsent.
void send(const CServer& server, std::string_view request) {
  const auto lineEnd = std::min(request.find('\n'), request.size());
  const auto line = request.substr(0, lineEnd);
  const auto space = line.find(' ');
  if (space == std::string_view::npos)
    return;
  const std::string method(line.substr(0, space));
  const std::string uri(line.substr(space + 1));
  // Without a line end, lineEnd is the size and lineEnd + 1 would make substr throw; the minimum
  // gives an empty body instead.
  const std::string body(request.substr(std::min(lineEnd + 1, request.size())));

  // An answer that is not JSON throws here, and as nothing catches it the run ends as with a
  // broken require. Refusals must carry a "result" too.
  const shared::CDataContainer answer(server.answer(method, uri, body));
  require(answer.exists("result"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Poco::Logger::root().setLevel(Poco::Message::PRIO_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept, so what one input stores is seen by the next ones: a
  // failure may need the earlier inputs to show again.
  static const CServer server;
  // Repeated on each input, after the server is built, so a level changed meanwhile on the root
  // logger does not last.
  Poco::Logger::root().setLevel(Poco::Message::PRIO_FATAL);

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // With <=, an empty input still makes one empty request, and so does the end of an input whose
  // last byte is NUL. For "GET a\0GET b", 11 bytes, begin goes 0, 6, then 12, which ends the loop.
  for (std::size_t begin = 0; begin <= input.size();) {
    const auto end = std::min(input.find('\0', begin), input.size());
    send(server, input.substr(begin, end - begin));
    begin = end + 1;
  }
  return 0;
}
