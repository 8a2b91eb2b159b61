/*
 * Checks that a callback request delivers one answer, whether it is a success, an error or, when
 * the request is destroyed unanswered, an error made on its behalf.
 */
#include <gmock/gmock.h>

#include "server/callback/CallbackRequest.h"
#include "server/callback/SynchronousCallback.h"
#include "support/LogCapture.h"

namespace callback {
namespace {

const boost::posix_time::seconds kNoWait(0);

TEST(CallbackRequest, AnswersExactlyOnceEvenWhenDropped) {
  const support::CLogCapture log;
  const auto callback = boost::make_shared<CSynchronousCallback<std::string>>();

  CNoDataCallbackRequest<std::string>(callback).sendSuccess("done");
  EXPECT_EQ(callback->waitForResult(kNoWait).value().Result, "done");
  CNoDataCallbackRequest<std::string>(callback).sendError("no");
  EXPECT_EQ(callback->waitForResult(kNoWait).value().ErrorMessage, "no");
  // Waiting takes the answer away, so an empty result shows that the destroyed requests added no
  // second one. With no time to wait, answers must already be there.
  EXPECT_FALSE(callback->waitForResult(kNoWait));

  { const CNoDataCallbackRequest<std::string> dropped(callback); }
  const auto answer = callback->waitForResult(kNoWait).value();
  EXPECT_FALSE(answer.Success);
  EXPECT_EQ(answer.ErrorMessage, "The target did not answer the callback");
  EXPECT_THAT(log.texts(), testing::ElementsAre("The callback MUST be called !"));
}

}  // namespace
}  // namespace callback
