#pragma once

#include "server/web/rest/Answer.h"
#include "server/web/rest/Request.h"

namespace web::rest {
class CRestDispatcher;
}

namespace web::rest::service {

/// The routes under one keyword. Handlers run on the web server's workers, several at once.
class IRestService {
public:
  virtual ~IRestService() = default;

  /// Called once, before the first request. The routes refer to the service, which must outlive their use.
  virtual void configureDispatcher(CRestDispatcher& dispatcher) = 0;
};

}  // namespace web::rest::service
