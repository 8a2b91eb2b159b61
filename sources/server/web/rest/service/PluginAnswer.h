#pragma once

#include <utility>

#include "server/callback/SynchronousCallback.h"
#include "shared/exception/Exception.h"

namespace web::rest::service {

/// Calls send(callback) and holds the worker until the plugin has answered. The plugin's refusal, and its silence, are
/// thrown. Not inside a transaction: the plugin may need the database before it answers.
template <typename Result, typename Send>
Result awaitPluginAnswer(const boost::posix_time::time_duration& timeout, const Send& send) {
  const auto callback = boost::make_shared<callback::CSynchronousCallback<Result>>();
  send(callback);

  auto answer = callback->waitForResult(timeout);
  if (!answer)
    throw shared::exception::CException(callback::kPluginSilence);
  if (!answer->Success)
    throw shared::exception::CException(answer->ErrorMessage);
  return std::move(answer->Result);
}

}  // namespace web::rest::service
