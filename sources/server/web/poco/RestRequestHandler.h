#pragma once

#include <functional>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandler.h>

#include "server/web/poco/Http.h"
#include "server/web/rest/RestDispatcher.h"
#include "server/web/rest/service/IRestService.h"

namespace web::poco {

/// The HTTP side of the REST services, shared by all workers. Every answer has status 200; its "result" tells.
class CRestRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
  using Services = std::vector<boost::shared_ptr<rest::service::IRestService>>;

  /// Every URI that it is given begins with the prefix. Empty pointers among the services are skipped. A longer body
  /// than the maximum is refused unread, whether or not its length is told.
  CRestRequestHandler(const std::string& prefix, Services services, std::size_t maximumBodySize);

  void handleRequest(Request& request, Response& response) override;

  /// Splits first and percent-decodes then, so that an escaped slash stays inside its word.
  static rest::Words parseUrl(const std::string& url);

  /// The answer to a request for the URL that follows the prefix. Whatever fails, reading the body too, gives a
  /// failure answer.
  std::string answer(const std::string& method, const std::string& url, const std::function<std::string()>& body) const;

private:
  const std::size_t m_prefixLength;
  const std::size_t m_maximumBodySize;
  const Services m_restServices;  // the routes refer to them
  rest::CRestDispatcher m_restDispatcher;
};

}  // namespace web::poco
