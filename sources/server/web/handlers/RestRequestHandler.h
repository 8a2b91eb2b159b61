#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/web/http/Message.h"
#include "server/web/rest/RestDispatcher.h"
#include "server/web/rest/service/IRestService.h"

namespace web::handlers {

/// The HTTP side of the REST services, shared by all workers. Every answer has status 200; its "result" tells.
class CRestRequestHandler : public http::IRequestHandler {
public:
  using Services = std::vector<boost::shared_ptr<rest::service::IRestService>>;

  /// Requests whose body has at least this many bytes are large.
  static constexpr std::size_t kLargeRequest = 64 * 1024;

  /// Every target that it is given begins with the prefix. Empty pointers among the services are skipped. A body that
  /// the edge left unread, as over the maximum, gets the failure answer that says so. At most mostLargeAtOnce large
  /// requests are handled at once, the others waiting their turn on their worker.
  CRestRequestHandler(const std::string& prefix, Services services, std::size_t maximumBodySize,
                      std::size_t mostLargeAtOnce = 2);

  http::Answer handle(const http::Request& request) override { return handle(request, nullptr); }

  /// With the target's words behind the prefix, as parseUrl gives them, when the caller has them already. After a
  /// large request or answer it gives the memory back to the system (malloc_trim), as a worker's arena seldom shrinks.
  http::Answer handle(const http::Request& request, const rest::Words* words);

  /// Splits first and percent-decodes then, so that an escaped slash stays inside its word.
  static rest::Words parseUrl(const std::string& url);

  /// The answer to a request for the URL that follows the prefix. Whatever fails, reading the body too, gives a
  /// failure answer.
  std::string answer(const std::string& method, const std::string& url, const std::function<std::string()>& body) const;

private:
  /// An answer's whole text, or its pieces.
  struct Made {
    std::string text;
    rest::Answer pieces;
  };

  /// A failure is logged as a refusal of the peer's.
  Made dispatch(const std::string& method, const std::string& url, const std::function<const std::string&()>& body,
                std::string_view peer, const rest::Words* words = nullptr) const;

  /// Waits for a large request's turn, and gives it back at its end.
  class CLargeTurn;

  const std::size_t m_prefixLength;
  const std::size_t m_maximumBodySize;
  const std::size_t m_mostLargeAtOnce;
  std::mutex m_largeMutex;  // guards m_largeHandled
  std::condition_variable m_largeEnded;
  std::size_t m_largeHandled = 0;
  const Services m_restServices;  // the routes refer to them
  rest::CRestDispatcher m_restDispatcher;
};

}  // namespace web::handlers
