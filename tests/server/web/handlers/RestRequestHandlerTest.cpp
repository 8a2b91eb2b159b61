#include <algorithm>
#include <atomic>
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

// A list of pages of these lengths, each of a letter of its own; it counts the pages made.
class CPagesService : public rest::service::IRestService {
public:
  explicit CPagesService(std::vector<std::size_t> pages) : m_pages(std::move(pages)) {}

  void configureDispatcher(rest::CRestDispatcher& dispatcher) override {
    rest::Routes routes(dispatcher, *this, "list");
    routes.get("", [](const CPagesService& service, const rest::Words&, const std::string&) {
      return rest::generateSuccessJson("list", [&service, next = std::size_t{0}](std::string& text) mutable {
        ++service.made;
        text.append(service.m_pages[next], static_cast<char>('a' + next % 26));
        return ++next < service.m_pages.size();
      });
    });
  }

  std::size_t largest() const { return *std::max_element(m_pages.begin(), m_pages.end()); }

  mutable std::atomic<int> made{0};

private:
  const std::vector<std::size_t> m_pages;
};

// As the edge reads them: each piece into the room of the one before, on the loop's thread while the source says that
// it is quick, which is never to wait for the database.
TEST(RestRequestHandler, GivesAListInPiecesOfAtMostTheSizeAskedAndMakesNoPageWhenItIsQuick) {
  struct Case {
    std::vector<std::size_t> pages;
    std::size_t most;
  };
  const Case cases[] = {
      {{100}, 80'000},
      {{100, 200, 400, 800, 30'000, 50'000, 70'000, 10}, 80'000},
      {{30'000, 45'000, 45'000, 200'000, 79'000, 1}, 80'000},
      {std::vector<std::size_t>(500, 300), 80'000},
      {{5'000, 100, 3'000, 20'000}, 1'000},
  };
  for (const auto& [pages, most] : cases) {
    const auto service = boost::make_shared<CPagesService>(pages);
    CRestRequestHandler handler("/rest/", {service}, 1024 * 1024);
    const auto whole = handler.answer("GET", "list", [] { return std::string(); });
    service->made = 0;
    http::Request request;
    request.method = "GET";
    request.target = "/rest/list";
    auto answer = handler.handle(request);
    ASSERT_TRUE(answer.source) << pages.size();
    std::string read;
    std::string room;
    for (bool isLonger = true; isLonger;) {
      const auto isQuick = answer.source->isQuick();
      const int made = service->made;
      std::string piece = std::move(room);
      piece.clear();
      isLonger = answer.source->read(piece, most);
      EXPECT_LE(piece.size(), most) << pages.size();
      if (isQuick) {
        EXPECT_EQ(service->made, made) << pages.size() << " at " << read.size();
      }
      // No more than a page, with the answer's own text around the list.
      EXPECT_LE(answer.source->held(), service->largest() + 64) << pages.size() << " at " << read.size();
      read += piece;
      room = std::move(piece);
    }
    EXPECT_EQ(read, whole) << pages.size();
  }
}

}  // namespace
}  // namespace web::handlers
