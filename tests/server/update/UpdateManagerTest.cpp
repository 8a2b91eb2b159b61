/*
 * Runs the update manager against a local HTTP server, with a real scheduler and a SQLite test
 * database. The manager scans by itself from its construction on, so the fixture serves its
 * answers first and the tests then change what the site says while scans go on. Results are
 * observed through the event log, the manager's current updates and the requests that the site has
 * received. Other cases make the site fall silent to hold a scan in mid-request.
 */
#include <algorithm>
#include <atomic>

#include <gmock/gmock.h>

#include "server/automation/interpreter/Manager.h"
#include "server/pluginSystem/Manager.h"
#include "server/task/Scheduler.h"
#include "server/update/UpdateManager.h"
#include "support/Expectations.h"
#include "support/HttpServer.h"
#include "support/LogCapture.h"
#include "support/dataAccessLayer/TestData.h"

namespace update {
namespace {

using boost::make_shared;
using support::eventually;

class UpdateManager : public testing::Test {
protected:
  UpdateManager() {
    offerServer("90.0.0");
    // The three answers spell success differently, as 1, "TRUE" and true, and all of them have to
    // be accepted.
    site.serve("/plugins3.php", {R"({"result":1,"data":{"plugins":[]}})"});
    site.serve("/widgets3.php", {R"({"result":"TRUE","data":{"widgets":{}}})"});
    site.serve("/scriptInterpreters3.php", {R"({"result":true,"data":{"scriptInterpreters":{}}})"});

    Settings settings;
    // Scans follow each other almost without pause, so the tests can wait for whole scans.
    settings.checkInterval = std::chrono::milliseconds(1);
    scheduler->start();
    manager = std::make_unique<CUpdateManager>(
        scheduler, make_shared<pluginSystem::CManager>(data.paths(), data.provider(), data.layer(), nullptr, scheduler),
        make_shared<automation::interpreter::CManager>(data.paths()), data.layer()->getEventLogger(),
        /*developerMode*/ false, data.paths(), settings);
  }

  // The stop retires the runs, which hold the scanner, which holds the scheduler.
  ~UpdateManager() override { scheduler->stop(); }

  void offerServer(const std::string& version) {
    site.serve("/virelo3.php", {R"({"result":true,"data":{"virelo":{"versions":[{"version":")" + version +
                                R"(","downloadUrl":"u","md5Hash":"h"}]}}})"});
  }

  /// Two scans begin, so the first has ended; it read the site as it is now.
  void waitForAWholeScan() const {
    const auto scansBegun = [this] {
      const auto requests = site.requests();
      // Each scan asks for the server's list, so these requests count scans. Only the start of the
      // target is compared, which leaves room for a query behind it.
      return std::count_if(requests.begin(), requests.end(),
                           [](const auto& request) { return request.target.find("/virelo3.php") == 0; });
    };
    const auto before = scansBegun();
    // With 5 requests counted at first, the wait ends at 7: the sixth began after this call, and
    // the seventh shows that its scan is over. A failed ASSERT leaves only this helper, so the
    // caller goes on.
    ASSERT_TRUE(eventually([&] { return scansBegun() >= before + 2; }));
  }

  // Counts every event in the log, not just announced updates, so an unrelated event would fail
  // the tests too.
  std::size_t announcements() const { return data.layer()->getEventLogger()->getEvents().size(); }

  // Declared before the site, whose handler writes it from another thread, so that it outlives the
  // server. The order below matters as well: data needs the site's url, the scheduler needs data,
  // and the manager goes first on destruction.
  std::atomic<bool> isWaiting{false};
  support::CHttpServer site;
  const support::CTestData data{support::kSqlite, {{"server.updateSite", site.url("/")}}};
  const boost::shared_ptr<task::CScheduler> scheduler = make_shared<task::CScheduler>(data.layer()->getEventLogger());
  std::unique_ptr<CUpdateManager> manager;
};

TEST_F(UpdateManager, ScansByItselfAndAnnouncesOnlyChangedReleases) {
  waitForAWholeScan();
  // The second whole scan finds the same 90.0.0 again, which must not be announced twice.
  waitForAWholeScan();
  ASSERT_EQ(announcements(), 1U);
  EXPECT_EQ(data.layer()->getEventLogger()->getLastEvent()->code().toString(), "UpdateAvailable");

  // A refusal by the site is no news: nothing is announced, and the release found earlier stays
  // available.
  site.serve("/virelo3.php", {R"({"result":false,"message":"closed"})"});
  waitForAWholeScan();
  EXPECT_EQ(announcements(), 1U);
  EXPECT_TRUE(manager->getUpdates(false).exists("virelo|versions|newest|90.0.0", '|'));

  offerServer("91.0.0");
  waitForAWholeScan();
  EXPECT_EQ(announcements(), 2U);
}

TEST_F(UpdateManager, EndsWithoutWaitingForASilentSite) {
  support::CHttpServer::Answer silence;
  silence.delivery = support::CHttpServer::Delivery::silent;
  site.handle("/plugins3.php", [this, silence](const auto&) {
    isWaiting = true;
    return silence;
  });
  // The manager is destroyed only once a request hangs, otherwise the test could pass without
  // interrupting anything.
  ASSERT_TRUE(eventually([&] { return isWaiting.load(); }));

  const support::CLogCapture log(shared::LogPriority::warning);
  manager.reset();
  EXPECT_TRUE(log.texts().empty()) << "past the stop's bound of 30 s: the request's own time-out is longer";
}

TEST_F(UpdateManager, AnswersAScanAskedForDuringAScanWithThatScan) {
  support::CHttpServer::Answer silence;
  silence.delivery = support::CHttpServer::Delivery::silent;
  // A scan cannot get past this request, so the second call finds one still under way and returns
  // the same value as the first.
  site.handle("/plugins3.php", [silence](const auto&) { return silence; });

  const auto first = manager->scanForUpdatesAsync();
  EXPECT_EQ(manager->scanForUpdatesAsync(), first);
}

}  // namespace
}  // namespace update
