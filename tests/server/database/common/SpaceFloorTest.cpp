/*
 * Checks CSpaceFloor, which refuses writes once the disk has less free space than its floor. The
 * free space comes from a function the tests supply, mostly over an atomic they set at will, so no
 * disk has to be filled. The first tests use the floor alone: its messages, its log, and the room
 * promised to writes that are not yet on the disk. The later ones give it to requesters on both
 * engines, where what adds data must be refused while removals still work.
 */
#include <atomic>

#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IConfigurationRequester.h"
#include "server/database/IEventLoggerRequester.h"
#include "server/database/IPageRequester.h"
#include "server/database/IPluginEventLoggerRequester.h"
#include "server/database/IRecipientRequester.h"
#include "server/database/IRuleRequester.h"
#include "server/database/IWidgetRequester.h"
#include "server/database/common/RowCache.h"
#include "server/database/common/SpaceFloor.h"
#include "server/database/common/requesters/Requesters.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/database/RequesterSuite.h"

namespace database {
namespace {

using common::CSpaceFloor;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(SpaceFloor, RefusesBelowItsFloorLoggingEachChangeOnceAndNothingWithoutAFloor) {
  std::atomic<std::uint64_t> free{100 * kMiB};
  CSpaceFloor floor(32 * kMiB, [&] { return free.load(); });
  const support::CLogCapture log;

  floor.requireRoom();
  free = 31 * kMiB;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(support::messageOf<CDatabaseException>([&] { floor.requireRoom(); }),
              "Not enough free space on the disk of the database : 31 MiB, less than the 32 MiB kept free");
  }
  try {
    // Asks for five values at once. With the three single refusals before, this makes the 8 of the
    // last log line.
    floor.requireRoom(5);
  } catch (const CDatabaseException& refusal) {
    EXPECT_EQ(refusal.returnCode(), CDatabaseException::kNoRoom);
  }
  // Exactly the floor is enough. The first call logs that there is room again, the second logs
  // nothing.
  free = 32 * kMiB;
  floor.requireRoom();
  floor.requireRoom();
  EXPECT_THAT(log.texts(),
              ElementsAre("The disk of the database has 31 MiB free, less than the 32 MiB kept free : new "
                          "values are refused until there is room",
                          "The disk of the database has room again : new values are stored, 8 were refused"));

  // A floor of 0 turns the check off, even with no byte free.
  CSpaceFloor(0, [] { return std::uint64_t{0}; }).requireRoom();
  // A folder whose free space cannot be read counts as having no room.
  EXPECT_THROW(CSpaceFloor(1, CSpaceFloor::ofFileSystem("/no/such/folder")).requireRoom(), CDatabaseException);
  EXPECT_NO_THROW(CSpaceFloor(1, CSpaceFloor::ofFileSystem(".")).requireRoom());
}

TEST(SpaceFloor, WhileItRefusesOneLineAMinuteCountsTheRefusals) {
  // The floor reads this variable as its clock, so the minutes pass without waiting.
  std::chrono::steady_clock::time_point now{};
  CSpaceFloor floor(
      32 * kMiB, [] { return 31 * kMiB; }, {"the backups", "new archives are refused", "archives are written"}, {},
      [&] { return now; });
  const support::CLogCapture log;

  // Each round starts 61 seconds after the last, just over the minute after which a line may be
  // logged again. The first round logs the change; the first refusal of the second and of the
  // third logs the 100 counted meanwhile.
  for (int minute = 0; minute < 3; ++minute, now += std::chrono::seconds(61)) {
    for (int attempt = 0; attempt < 100; ++attempt)
      EXPECT_THROW(floor.requireRoom(), CDatabaseException);
  }
  EXPECT_THAT(log.texts(), ElementsAre("The disk of the backups has 31 MiB free, less than the 32 MiB kept free : new "
                                       "archives are refused until there is room",
                                       "The disk of the backups has 31 MiB free, with 32 MiB kept free : 100 writes "
                                       "refused in the last minute",
                                       "The disk of the backups has 31 MiB free, with 32 MiB kept free : 100 writes "
                                       "refused in the last minute"));
}

TEST(SpaceFloor, AWriteThatWouldLeaveLessThanTheFloorIsRefusedWhateverItsSizeAboveIt) {
  std::atomic<std::uint64_t> free{100 * kMiB};
  CSpaceFloor floor(32 * kMiB, [&] { return free.load(); });
  const support::CLogCapture log;

  // 100 - 68 leaves exactly the 32 MiB of the floor, so this is admitted. The returned reservation
  // is dropped at once and takes no room from the calls below.
  floor.requireRoomFor(68 * kMiB);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // 69 MiB would leave 31, one below the floor.
    EXPECT_EQ(support::messageOf<CDatabaseException>([&] { floor.requireRoomFor(69 * kMiB); }),
              "Not enough free space on the disk of the database : 100 MiB, and 69 MiB more would leave less than "
              "the 32 MiB kept free");
  }
  // The disk itself is still above the floor, so a plain write passes although the large one was
  // refused.
  floor.requireRoom();
  free = 10 * kMiB;
  // Below the floor even a write of no bytes is refused, and the message no longer speaks of its
  // size.
  EXPECT_EQ(support::messageOf<CDatabaseException>([&] { floor.requireRoomFor(0); }),
            "Not enough free space on the disk of the database : 10 MiB, less than the 32 MiB kept free");
  EXPECT_EQ(log.texts().size(), 2U) << "one line for the refusals above the floor, one as it is reached";
  CSpaceFloor(0, [] { return std::uint64_t{0}; }).requireRoomFor(kMiB);
}

// Two floors of one disk, as those of the database and of the backups: what either admitted is taken for both until it
// is written or its reservation ends.
TEST(SpaceFloor, WritesAdmittedAtOnceSeeEachOthersRoomOnTheirDisk) {
  // The disk has 10 MiB above the floor, which the two floors share through the room object.
  std::atomic<std::uint64_t> free{42 * kMiB};
  const auto room = std::make_shared<common::CPromisedRoom>();
  CSpaceFloor database(
      32 * kMiB, [&] { return free.load(); }, {}, room);
  CSpaceFloor backups(
      32 * kMiB, [&] { return free.load(); }, {}, room);

  // Holds 6 MiB until it is written or let go, so the other floor sees 42 - 6 = 36 MiB free; 5
  // more would leave 31.
  auto archive = backups.requireRoomFor(6 * kMiB);
  EXPECT_EQ(support::messageOf<CDatabaseException>([&] { database.requireRoomFor(5 * kMiB); }),
            "Not enough free space on the disk of the database : 36 MiB, and 5 MiB more would leave less than the 32 "
            "MiB kept free");
  // Takes the last 4 MiB: 42 - 10 is the floor itself, so a plain write still passes but a
  // reservation of a single byte does not.
  auto value = database.requireRoomFor(4 * kMiB);
  database.requireRoom();
  EXPECT_THROW(backups.requireRoomFor(1), CDatabaseException);

  free = 38 * kMiB;
  // The 4 MiB now show in the free space, so they must leave the promise, or they would count
  // twice. 2 of the archive and 4 of the value remain, and 38 - 6 is again exactly 32.
  archive.written(4 * kMiB);  // which the disk shows already
  EXPECT_EQ(room->bytes(), 6 * kMiB);
  EXPECT_THROW(backups.requireRoomFor(1), CDatabaseException);
  // Assigning an empty reservation gives back the 4 MiB of the value, leaving the archive's 2.
  value = {};
  EXPECT_EQ(room->bytes(), 2 * kMiB);

  free = 33 * kMiB;  // another program took some
  // 33 less the 2 promised to the archive is 31, below the floor.
  EXPECT_THROW(database.requireRoom(), CDatabaseException);
  // The reservation does not count its own 2 MiB against itself: it sees 33 MiB and may go on,
  // where the floor has just refused others.
  archive.requireRoom();  // the archive's own room is its to take
  archive = {};
  EXPECT_EQ(room->bytes(), 0U);
  // With nothing promised any more, 33 - 1 is the floor; the reservation ends with the statement,
  // so the next call starts from 33 again.
  database.requireRoomFor(kMiB);
  EXPECT_THROW(database.requireRoomFor(2 * kMiB), CDatabaseException);
  // Has no room object in common with the others, so the 1 MiB it holds is unseen by them and the
  // last call still passes.
  CSpaceFloor alone(32 * kMiB, [&] { return free.load(); });
  const auto held = alone.requireRoomFor(kMiB);
  database.requireRoomFor(kMiB);
}

TEST(SpaceFloor, TheFoldersOfOneFileSystemShareTheirPromisedRoom) {
  const auto here = common::CPromisedRoom::ofFolder(".");
  // A folder that does not exist yet must find the same object, as its files will fill this disk.
  EXPECT_EQ(common::CPromisedRoom::ofFolder("./not/made/yet"), here);
  // On Linux /proc is a file system of its own, so it has its own room.
  EXPECT_NE(common::CPromisedRoom::ofFolder("/proc"), here);
}

class SpaceFloors : public CRequesterSuite {};
INSTANTIATE_ON_BOTH_ENGINES(SpaceFloors);

TEST_P(SpaceFloors, BelowTheFloorNoValueIsStoredButRemovalsGoOn) {
  const int keywordId = addKeyword("power");
  // Stored through the suite's own requester, before the one with the full disk is made.
  store(keywordId, {{"20240105T100000", "1"}});
  std::atomic<std::uint64_t> free{0};
  // Works on the same database as the suite, but with a floor whose free space the test sets.
  const auto acquisitions = common::requesters::makeAcquisitionRequester(
      m_provider.getDatabaseRequester(), m_provider.getKeywordRequester(), boost::make_shared<common::CRowCache>(),
      boost::make_shared<CSpaceFloor>(kMiB, [&] { return free.load(); }));

  EXPECT_THROW(acquisitions->saveData(keywordId, "2", at("20240105T110000")), CDatabaseException);
  EXPECT_THROW(acquisitions->incrementData(keywordId, "2", at("20240105T110000")), CDatabaseException);
  // Neither the refused value nor the refused increment has left a trace.
  EXPECT_EQ(m_keywords.getKeywordLastData(keywordId, true), "1");
  m_keywords.updateKeywordBlacklistState(keywordId, true);
  // Must pass with no byte free: removing values is how room can be made again.
  acquisitions->removeValuesInSteps(keywordId);
  EXPECT_THAT(m_database.rows("SELECT value FROM Acquisition"), testing::IsEmpty());

  // The blacklisting served the removal; it is lifted before the keyword takes values again.
  m_keywords.updateKeywordBlacklistState(keywordId, false);
  free = kMiB;
  EXPECT_EQ(acquisitions->saveData(keywordId, "3", at("20240105T120000"))->value(), "3");
}

TEST_P(SpaceFloors, AMessageAsksForRoomOnceAndBelowTheFloorStoresNone) {
  const std::vector<int> ids{addKeyword("a"), addKeyword("b"), addKeyword("c")};
  std::atomic<std::uint64_t> free{kMiB};
  std::atomic<int> asked{0};
  const auto acquisitions = common::requesters::makeAcquisitionRequester(
      m_provider.getDatabaseRequester(), m_provider.getKeywordRequester(), boost::make_shared<common::CRowCache>(),
      boost::make_shared<CSpaceFloor>(kMiB, [&] {
        // Counts how often the free space is asked for, which must be once for a message and not
        // once for each of its three values.
        ++asked;
        return free.load();
      }));
  const auto message = [&](const char* data) {
    std::vector<IAcquisitionRequester::MessageValue> values;
    for (const int id : ids)
      values.push_back({id, data, /*isIncrement*/ false, /*refreshesSummaries*/ true});
    return values;
  };

  acquisitions->saveMessage(message("1"), at("20240105T100000"));
  EXPECT_EQ(asked, 1);
  free = 0;
  const support::CLogCapture log;
  // The message is refused as a whole: the three rows read next are still those of the first.
  EXPECT_THROW(acquisitions->saveMessage(message("2"), at("20240105T110000")), CDatabaseException);
  EXPECT_THAT(m_database.rows("SELECT value FROM Acquisition"), ElementsAre("1", "1", "1"));
  free = kMiB;
  acquisitions->saveMessage(message("3"), at("20240105T120000"));
  // The refusal was one, but it counts the three values of its message.
  EXPECT_THAT(log.texts(), Contains(EndsWith("new values are stored, 3 were refused")));
}

// What a client writes is refused below the floor, on every table it can grow; removals and a rule's own state are not.
TEST_P(SpaceFloors, BelowTheFloorWhatAClientCanMakeGrowIsRefused) {
  namespace requesters = common::requesters;
  // Starts at the floor itself, which is enough, so the rows that the updates need can be stored
  // first.
  std::atomic<std::uint64_t> free{kMiB};
  // One floor serves all seven requesters, so a single change of the free space reaches them all.
  const auto floor = boost::make_shared<CSpaceFloor>(kMiB, [&] { return free.load(); });
  const auto engine = m_provider.getDatabaseRequester();
  const auto configuration = requesters::makeConfigurationRequester(engine, floor);
  const auto events = requesters::makeEventLoggerRequester(engine, floor);
  const auto pluginEvents = requesters::makePluginEventLoggerRequester(engine, floor);
  const auto pages = requesters::makePageRequester(engine, floor);
  const auto widgets = requesters::makeWidgetRequester(engine, floor);
  const auto rules = requesters::makeRuleRequester(engine, floor);
  const auto recipients = requesters::makeRecipientRequester(engine, floor);

  const int pageId = pages->addPage("home", 1);
  entities::CWidget widget;
  widget.idPage = pageId;
  widget.type = "chart";
  widget.configuration = shared::CDataContainer();
  const int widgetId = widgets->addWidget(widget);
  const auto rule = boost::make_shared<entities::CRule>();
  rule->name = "lights";
  rule->description = "";
  rule->interpreter = "lines";
  rule->editor = "";
  rule->model = "";
  rule->content = "";
  rule->configuration = shared::CDataContainer();
  rule->autoStart = false;
  rule->state = entities::ERuleState::kStopped;
  rule->id = rules->addRule(rule);
  entities::CRecipient recipient;
  recipient.firstName = "Ann";
  recipient.lastName = "Lee";
  recipient.id = recipients->addRecipient(recipient)->id();

  entities::CRecipient other;
  other.firstName = "Bob";
  other.lastName = "Lee";
  // One byte short of the floor, from here to the end of the test.
  free = kMiB - 1;
  // Sets only the id and the name, so the update is one of what a client writes.
  const auto renamed = boost::make_shared<entities::CRule>();
  renamed->id = rule->id();
  renamed->name = "renamed";
  // The calls only run in the loop below, when the free space is already short.
  const std::vector<std::pair<const char*, std::function<void()>>> writes{
      {"setting", [&] { configuration->updateConfiguration("external.s", "{}"); }},
      {"event", [&] { events->addEvent(entities::ESystemEventCode::kDefaultCode, "a client", "x"); }},
      {"plugin's event", [&] { pluginEvents->addEvent("thermostat", "1.0", entities::EEventType::kInfo, "x"); }},
      {"page", [&] { pages->addPage("another", 2); }},
      {"page's name", [&] { pages->updatePage(pageId, "renamed", 1); }},
      {"widget", [&] { widgets->addWidget(widget); }},
      {"widget's configuration", [&] { widgets->updateWidgetConfiguration(widgetId, "{\"a\":1}"); }},
      {"rule", [&] { rules->addRule(rule); }},
      {"rule's name", [&] { rules->updateRule(renamed); }},
      {"recipient", [&] { recipients->addRecipient(other); }},
      {"recipient's names", [&] { recipients->updateRecipient(recipient); }},
  };
  for (const auto& [what, write] : writes) {
    try {
      write();
      // Does not end the test, so each of the other writes is tried too.
      ADD_FAILURE() << "a " << what << " is written below the floor";
    } catch (const CDatabaseException& refusal) {
      // A write that failed for another reason, such as a broken constraint, has another code and
      // is caught here.
      EXPECT_EQ(refusal.returnCode(), CDatabaseException::kNoRoom) << what;
    }
  }
  // A refused update must have changed nothing.
  EXPECT_EQ(pages->getPage(pageId)->name(), "home");

  // Sets only the state and its message, which the server must be able to note with the disk full:
  // a rule that failed would otherwise still read as stopped.
  const auto stopped = boost::make_shared<entities::CRule>();
  stopped->id = rule->id();
  stopped->state = entities::ERuleState::kError;
  stopped->errorMessage = "failed";
  rules->updateRule(stopped);
  EXPECT_EQ(rules->getRule(rule->id())->state(), entities::ERuleState::kError);
  // Removals pass below the floor, the widget before the page that it belongs to; a refusal would
  // throw and fail the test.
  widgets->removeWidget(widgetId);
  pages->removePage(pageId);
}

}  // namespace
}  // namespace database
