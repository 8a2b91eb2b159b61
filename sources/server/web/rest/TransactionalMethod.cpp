/*
 * Ties a route's database transaction to its answer, so that a failure returned without an
 * exception is not committed either.
 */
#include "server/web/rest/TransactionalMethod.h"

#include <utility>

#include "server/database/Transaction.h"

namespace web::rest {

MethodWrapper transactionalMethod(boost::shared_ptr<database::IDataProvider> dataProvider) {
  return
      [provider = std::move(dataProvider)](const MethodHandler& handler, const Words& words, const std::string& body) {
        Answer answer;
        database::inTransaction(*provider, [&](database::CTransaction& transaction) {
          // A repeated run assigns the answer anew, so the last run's is returned.
          answer = handler(words, body);
          if (isSuccess(answer))
            transaction.commit();
        });
        return answer;
      };
}

}  // namespace web::rest
