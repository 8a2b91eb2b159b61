#pragma once

#include <boost/shared_ptr.hpp>

#include "server/web/rest/RestDispatcher.h"

namespace database {
class IDataProvider;
}

namespace web::rest {

/// Runs a route in one transaction, which is committed only when the route answers a success; a commit that fails
/// fails the route. A route that the engine ended for a deadlock or a serialization failure runs again, a few times.
/// Every other thread's statements wait meanwhile, so such a route must take no manager's mutex, send nothing and wait
/// for nobody.
MethodWrapper transactionalMethod(boost::shared_ptr<database::IDataProvider> dataProvider);

}  // namespace web::rest
