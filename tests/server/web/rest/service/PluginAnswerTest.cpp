/*
 * Lets a one-millisecond wait for a plugin's answer run out, checks the message of the failure,
 * then answers late.
 */
#include <gtest/gtest.h>

#include "server/web/rest/service/PluginAnswer.h"
#include "support/Expectations.h"

namespace {

TEST(PluginAnswer, IsGivenUpAfterTheTimeOutAndMayStillCome) {
  boost::shared_ptr<callback::ISynchronousCallback<std::string>> keptByPlugin;
  const auto ask = [&] {
    web::rest::service::awaitPluginAnswer<std::string>(boost::posix_time::milliseconds(1),
                                                       [&](const auto& callback) { keptByPlugin = callback; });
  };

  EXPECT_EQ(support::messageOf(ask), "The plugin did not respond");
  // The wait has ended, but keptByPlugin still shares ownership of the callback, so answering
  // through it must do no harm.
  keptByPlugin->sendSuccess("late");
}

}  // namespace
