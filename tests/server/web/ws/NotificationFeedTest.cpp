/*
 * Posts acquisitions from one thread while another keeps creating and destroying feeds on the same
 * hub, then checks that a feed which stayed throughout received every post. The frames are counted
 * only after the posting thread has been joined.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/database/entities/Entities.h"
#include "server/notification/Helpers.h"
#include "server/notification/NotificationCenter.h"
#include "server/notification/acquisition/Notification.h"
#include "server/web/ws/NotificationFeed.h"
#include "shared/ServiceLocator.h"

namespace web::ws {
namespace {

namespace entities = database::entities;

class NotificationFeeds : public testing::Test {
protected:
  // Members are built before this body runs, so the hub already exists when the centre is
  // registered. The destructor's body likewise takes the centre out of the locator before either
  // member is destroyed.
  NotificationFeeds() { shared::CServiceLocator::instance().push(m_center); }
  ~NotificationFeeds() override { shared::CServiceLocator::instance().remove(m_center); }

  static void postAcquisition(int keywordId) {
    const auto acquisition = boost::make_shared<entities::CAcquisition>();
    acquisition->keywordId = keywordId;
    acquisition->value = "1";
    notification::CHelpers::postNotification(
        boost::make_shared<notification::acquisition::CNotification>(keywordId, acquisition));
  }

  const boost::shared_ptr<notification::CNotificationCenter> m_center =
      boost::make_shared<notification::CNotificationCenter>();
  CNotificationHub m_hub;
};

// A house's clients come and go while the values flow: a post goes through the feeds of its moment, which a feed that
// comes or goes meanwhile must not pull from under it.
TEST_F(NotificationFeeds, FeedsComingAndGoingWhileValuesArePostedLeaveTheOthersWhole) {
  constexpr int kPosts = 20'000;
  // It is not read until the posting is over, so it needs room for everything: 64 MiB is over
  // 3,300 bytes for each of the 20,000 posts.
  CNotificationFeed steady(m_hub, 64 * 1024 * 1024);
  std::atomic<bool> posting = true;
  std::thread poster([&posting] {
    for (int post = 0; post < kPosts; ++post)
      postAcquisition(post % 4);
    posting = false;
  });
  // Posts cycle through keywords 0 to 3, so this filter matches half of them.
  std::vector<int> passing{1, 2};
  while (posting) {
    CNotificationFeed passer(m_hub, 1024);
    passer.filterAcquisitions(passing);
    std::string ignored;
    passer.take(ignored, 512);
  }
  poster.join();

  std::string frames;
  EXPECT_TRUE(steady.take(frames, std::string::npos));
  std::size_t count = 0;
  // Each search starts one character past the last match, so no frame is counted twice; the posted
  // value "1" cannot add a match.
  for (auto at = frames.find("AcquisitionUpdate"); at != std::string::npos; at = frames.find("AcquisitionUpdate", ++at))
    ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(kPosts));
}

}  // namespace
}  // namespace web::ws
