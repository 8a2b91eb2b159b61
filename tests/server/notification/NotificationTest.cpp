/*
 * Posts notifications through a CNotificationCenter and checks which observers are called, in what
 * order and with what. A post calls the observers one after the other before it returns, so the
 * results can be compared at once. The observers either run a function given by the test or queue
 * what they accept in a wait action, which takeQueued() reads. Some tests change the filter or the
 * registrations while a post is under way.
 */
#include <atomic>
#include <functional>
#include <thread>

#include <boost/weak_ptr.hpp>
#include <gmock/gmock.h>

#include "server/notification/Helpers.h"
#include "server/notification/acquisition/Observer.h"
#include "server/notification/summary/Notification.h"
#include "shared/ServiceLocator.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"

namespace notification {
namespace {

using change::EChangeType;
using shared::exception::CNullReference;
using support::messageOf;
using testing::ElementsAre;
using testing::HasSubstr;

class CCallingObserver : public IObserver {
public:
  explicit CCallingObserver(std::function<void()> call) : m_call(std::move(call)) {}
  void observe(const boost::shared_ptr<INotification>&) override { m_call(); }

private:
  const std::function<void()> m_call;
};

// Gives the next queued item, or null if none comes. A millisecond is enough, because what a post
// delivers is in the queue when it returns.
template <typename T>
boost::shared_ptr<T> takeQueued(action::CWaitAction<T>& action) {
  return action.wait(boost::posix_time::milliseconds(1));
}

class Notifications : public testing::Test {
protected:
  boost::shared_ptr<IObserver> noting(char mark) {
    return boost::make_shared<CCallingObserver>([this, mark] { m_calls += mark; });
  }
  void post() { CHelpers::postNotification(boost::make_shared<int>(0), m_center); }
  void postAcquisition(int keywordId) {
    CHelpers::postNotification(boost::make_shared<acquisition::CNotification>(keywordId, nullptr), m_center);
  }

  const CHelpers::Center m_center = boost::make_shared<CNotificationCenter>();
  std::string m_calls;
};

TEST_F(Notifications, ReachEachRegistrationInOrder) {
  const auto twice = noting('a');
  for (const auto& observer : {twice, noting('b'), twice})
    m_center->registerObserver(observer);
  post();
  EXPECT_EQ(std::exchange(m_calls, ""), "aba");

  // Removes one registration and not both, the earlier one: a, b, a becomes b, a.
  m_center->unregisterObserver(twice);
  // An observer that was never registered is ignored.
  m_center->unregisterObserver(noting('x'));
  post();
  EXPECT_EQ(m_calls, "ba");
}

TEST_F(Notifications, AnObserverMayChangeTheListForTheNextPost) {
  const auto leaving = noting('a');
  boost::shared_ptr<IObserver> changer;
  // The post under way goes on with the list that it began with: leaving is still called, and the
  // new b is not. The second post calls b alone.
  changer = boost::make_shared<CCallingObserver>([&] {
    m_center->unregisterObserver(changer);
    m_center->unregisterObserver(leaving);
    m_center->registerObserver(noting('b'));
  });
  m_center->registerObserver(changer);
  m_center->registerObserver(leaving);
  post();
  post();
  EXPECT_EQ(m_calls, "ab");
}

TEST_F(Notifications, AnObserversExceptionEndsThePost) {
  m_center->registerObserver(boost::make_shared<CCallingObserver>([] { throw std::runtime_error("broken"); }));
  m_center->registerObserver(noting('a'));
  // The exception reaches the poster, and the observer behind the broken one is not called.
  EXPECT_EQ(messageOf([&] { post(); }), "broken");
  EXPECT_EQ(m_calls, "");
}

// The calls without a centre look for one in the service locator, so no other test may have left
// one there. A null notification is reported first, even when the centre is missing too.
TEST_F(Notifications, RefuseWhatIsMissing) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { m_center->registerObserver(nullptr); }, "Observer can not be null"},
      {[&] { m_center->unregisterObserver(nullptr); }, "Observer can not be null"},
      {[&] { m_center->postNotification(nullptr); }, "Notification can not be null"},
      {[] { CHelpers::postNotification(boost::shared_ptr<int>()); }, "Notification can not be null"},
      {[] { CHelpers::postNotification(boost::make_shared<int>(0)); }, "Notification center not found"},
      {[&] { CHelpers::CCustomSubscriber{noting('a')}; }, "Notification center not found"}};
  for (const auto& [call, text] : cases)
    EXPECT_THAT(messageOf<CNullReference>(call), HasSubstr(text));
}

TEST_F(Notifications, ASubscriberLeavesTheCentreThatItFoundInTheLocator) {
  shared::CServiceLocator::instance().push(m_center);
  {
    const CHelpers::CCustomSubscriber subscriber(noting('a'));
    CHelpers::postNotification(boost::make_shared<int>(0));
    // The locator cannot give the centre any more, so the subscriber has to leave the one that it
    // kept. If it stayed registered, the last post would add a second a.
    shared::CServiceLocator::instance().remove(m_center);
  }
  post();
  EXPECT_EQ(m_calls, "a");
}

TEST_F(Notifications, ObserversKeepOnlyTheirTypeAndKindOfChange) {
  const auto updates = boost::make_shared<action::CWaitAction<int>>();
  const auto numbers = boost::make_shared<action::CWaitAction<int>>();
  const auto summaries = boost::make_shared<action::CWaitAction<summary::CNotification>>();
  m_center->registerObserver(boost::make_shared<change::CObserver<int>>(EChangeType::kUpdate, updates));
  m_center->registerObserver(boost::make_shared<basic::CObserver<int>>(numbers));
  m_center->registerObserver(boost::make_shared<basic::CObserver<summary::CNotification>>(summaries));

  const auto created = boost::make_shared<int>(1), updated = boost::make_shared<int>(2),
             plain = boost::make_shared<int>(3);
  const auto summary = boost::make_shared<summary::CNotification>(summary::CNotification::Summaries());
  CHelpers::postChangeNotification(created, EChangeType::kCreate, m_center);
  CHelpers::postChangeNotification(boost::make_shared<char>('x'), EChangeType::kUpdate, m_center);
  CHelpers::postChangeNotification(updated, EChangeType::kUpdate, m_center);
  CHelpers::postNotification(plain, m_center);
  CHelpers::postNotification(summary, m_center);

  // The created number has the wrong kind of change, the char the wrong type, and the plain number
  // and the summary come without a change.
  EXPECT_EQ(takeQueued(*updates), updated);
  EXPECT_EQ(takeQueued(*updates), nullptr);
  // The basic observer also gets the numbers posted as changes, in the order of posting; the null
  // at the end shows that nothing else came. Pointers are compared, so it must be the very object
  // posted.
  for (const auto& expected : {created, updated, plain, boost::shared_ptr<int>()})
    EXPECT_EQ(takeQueued(*numbers), expected);
  EXPECT_EQ(takeQueued(*summaries), summary);
}

TEST_F(Notifications, TheAcquisitionFilterPassesItsKeywordsOrAllWhenEmpty) {
  const auto action = boost::make_shared<action::CWaitAction<acquisition::CNotification>>();
  const auto observer = boost::make_shared<acquisition::CObserver>(action, std::vector{7, 5});
  m_center->registerObserver(observer);
  const auto passed = [&] {
    std::vector<int> keywordIds;
    for (const int keywordId : {5, 6, 7})
      postAcquisition(keywordId);
    // Empties the queue, so that the next call starts afresh.
    while (const auto notification = takeQueued(*action))
      keywordIds.push_back(notification->getKeywordId());
    return keywordIds;
  };

  EXPECT_THAT(passed(), ElementsAre(5, 7));
  // Without an argument the filter becomes empty and lets all three ids through.
  observer->resetKeywordIdFilter();
  EXPECT_THAT(passed(), ElementsAre(5, 6, 7));
  // The first id added ends the passing of everything. Adding 7 twice does no harm: its
  // notification still comes once.
  for (const int keywordId : {7, 6, 7})
    observer->addKeywordIdFilter(keywordId);
  EXPECT_THAT(passed(), ElementsAre(6, 7));
}

TEST_F(Notifications, NothingSlipsThroughWhileTheFilterIsReplaced) {
  const auto action = boost::make_shared<action::CWaitAction<acquisition::CNotification>>();
  const auto observer = boost::make_shared<acquisition::CObserver>(action, std::vector{1});
  std::atomic<bool> isDone{false};
  // The id -1 is in none of the filters, so it could get through only if a replacement left the
  // filter empty for a moment, when everything passes.
  std::thread poster([&] {
    while (!isDone)
      postAcquisition(-1);
  });
  for (int keywordId = 0; keywordId < 5000; ++keywordId) {
    // Registers and unregisters the observer at each round, so the centre's list changes under the
    // posts too.
    const CHelpers::CCustomSubscriber subscriber(observer, m_center);
    observer->resetKeywordIdFilter({keywordId});
  }
  isDone = true;
  // The thread must have ended before the queue is judged and before the locals that it refers to
  // go.
  poster.join();
  EXPECT_EQ(takeQueued(*action), nullptr);
}

TEST_F(Notifications, APostUnderWayKeepsTheHandlerOfAConsumerThatHasGone) {
  auto handler = boost::make_shared<shared::event::CEventHandler>();
  const boost::weak_ptr<shared::event::CEventHandler> watched = handler;
  boost::shared_ptr<IObserver> observer;
  // Plays the consumer that goes: it gives up the test's own references to the observer and the
  // handler. Registered first, it runs before that observer in the same post.
  m_center->registerObserver(boost::make_shared<CCallingObserver>([&] {
    m_center->unregisterObserver(std::exchange(observer, nullptr));
    handler.reset();
  }));
  observer = CHelpers::subscribeChangeObserver<int>(EChangeType::kDelete, handler, 42, m_center);
  // Runs last, after the observer that was unregistered during the post has still been called. The
  // handler must be alive, with the event 42 and the number 9 in it.
  m_center->registerObserver(boost::make_shared<CCallingObserver>([&] {
    ASSERT_FALSE(watched.expired());
    EXPECT_EQ(watched.lock()->waitForEvents(), 42);
    EXPECT_EQ(*watched.lock()->getEventData<boost::shared_ptr<int>>(), 9);
  }));

  CHelpers::postChangeNotification(boost::make_shared<int>(9), EChangeType::kDelete, m_center);
  // With the post over, nothing may hold the handler any longer.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace notification
