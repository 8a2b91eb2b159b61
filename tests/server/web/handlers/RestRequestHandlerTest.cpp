#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/web/handlers/RestRequestHandler.h"
#include "server/web/rest/Routes.h"
#include "support/Expectations.h"

namespace web::handlers {
namespace {

using testing::HasSubstr;

// Its notes wait until they are let go, and it counts how many wait at once.
class CWaitingService : public rest::service::IRestService {
public:
  void configureDispatcher(rest::CRestDispatcher& dispatcher) override {
    rest::Routes routes(dispatcher, *this, "note");
    routes.post("", [](const CWaitingService& service, const rest::Words&, const std::string&) {
      return service.waitToBeLetGo();
    });
  }

  rest::Answer waitToBeLetGo() const {
    std::unique_lock lock(m_mutex);
    ++waiting;
    most = std::max(most, waiting);
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_isLetGo; });
    --waiting;
    return rest::generateSuccess();
  }

  void letGo() {
    const std::lock_guard lock(m_mutex);
    m_isLetGo = true;
    m_changed.notify_all();
  }

  int waitingNow() const {
    const std::lock_guard lock(m_mutex);
    return waiting;
  }

  mutable int waiting = 0;  // guarded by m_mutex, as most is
  mutable int most = 0;

private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_isLetGo = false;
};

http::Request noteOf(std::size_t size) {
  http::Request request;
  request.method = "POST";
  request.target = "/rest/note";
  request.body = "\"" + std::string(size - 2, 'x') + "\"";
  return request;
}

// The database writes large transactions one after the other: large requests handled all at once would hold their
// bodies several times over while they wait, for no sooner an answer.
TEST(RestRequestHandler, HandlesAFewLargeRequestsAtOnceAndTheSmallOnesBeside) {
  const auto service = boost::make_shared<CWaitingService>();
  CRestRequestHandler handler("/rest/", {service}, 1024 * 1024, /*mostLargeAtOnce*/ 2);
  std::vector<std::future<http::Answer>> answers;
  // Let go before the answers are waited for, however the test ends.
  const std::unique_ptr<CWaitingService, void (*)(CWaitingService*)> letGo(
      service.get(), [](CWaitingService* waiting) { waiting->letGo(); });
  for (int request = 0; request < 4; ++request)
    answers.push_back(std::async(std::launch::async, [&] { return handler.handle(noteOf(100'000)); }));
  ASSERT_TRUE(support::eventually([&] { return service->waitingNow() >= 2; }));
  answers.push_back(std::async(std::launch::async, [&] { return handler.handle(noteOf(100)); }));
  ASSERT_TRUE(support::eventually([&] { return service->waitingNow() >= 3; }));

  service->letGo();
  for (auto& answer : answers)
    EXPECT_THAT(answer.get().body, HasSubstr("\"result\":true"));
  EXPECT_EQ(service->most, 3);
}

}  // namespace
}  // namespace web::handlers
