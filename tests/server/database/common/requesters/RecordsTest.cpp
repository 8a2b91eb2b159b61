/*
 * Writes records of the database's kinds (plugins, configuration sections, events, rules, pages,
 * widgets, recipients) through their requesters and checks what comes back, as records, as raw SQL
 * rows and as JSON lists. Two fixtures hand the requesters to the tests, and many expectations
 * rely on ids that start at 1 and rise with each insert. A JSON list is a callable that appends
 * one page of text per call and returns whether more follows. Its joined pages are compared with
 * the JSON of the same records read whole, and later tests bound the text and memory that a page
 * takes while rows are added, removed or grown between calls.
 */
#include <malloc.h>

#include <cstring>
#include <fstream>

#include "server/database/IConfigurationRequester.h"
#include "server/database/IEventLoggerRequester.h"
#include "server/database/IPageRequester.h"
#include "server/database/IPluginEventLoggerRequester.h"
#include "server/database/IPluginRequester.h"
#include "server/database/IRecipientRequester.h"
#include "server/database/IRuleRequester.h"
#include "server/database/IWidgetRequester.h"
#include "support/database/RequesterSuite.h"

namespace database {
namespace {

using entities::ESystemEventCode;

class Records : public support::COnBothEngines {
protected:
  // The base class holds m_database, so it is constructed before this reference is bound and
  // outlives it.
  IDataProvider& m_provider = *m_database.provider();
};
// A TEST_P body runs only for the parameters its fixture is instantiated with, so a new fixture
// needs such a line too.
INSTANTIATE_ON_BOTH_ENGINES(Records);

// The system instance is in the table before the test adds anything, so the two instances added
// here come after it in the lists.
TEST_P(Records, PluginInstances) {
  auto& plugins = *m_provider.getPluginRequester();
  entities::CPlugin plugin;
  plugin.displayName = kHostile;
  plugin.type = "weather";
  plugin.configuration = holding(kHostile);
  // The declarators are initialised from left to right, so first gets the lower id. The same
  // record is added twice and gets no id of its own from that, which the "Need an id to update"
  // case below relies on.
  const int first = plugins.addInstance(plugin), second = plugins.addInstance(plugin);
  EXPECT_THAT(idsOf(plugins.getInstances()), ElementsAre(plugins.getSystemInstance()->id(), first, second));
  const int system = plugins.getSystemInstance()->id();
  EXPECT_THAT(plugins.getInstanceIds(), ElementsAre(system, first, second));
  // The records' own text, as the list of all instances writes it.
  EXPECT_EQ(wholeList(plugins.getInstancesAsJson({"weather", "other"}, {second, system, 99})),
            "[" + shared::CDataContainer::from(plugins.getInstance(second)).serialize() + "]");
  // An empty list of types or of ids selects nothing; it does not mean "no filter". With both
  // given, as above, an instance must pass both: the system instance's id is asked for but its
  // type is not, and the unknown id 99 is passed over without an error.
  EXPECT_EQ(wholeList(plugins.getInstancesAsJson({}, {first})), "[]");
  EXPECT_EQ(wholeList(plugins.getInstancesAsJson({"weather"}, {})), "[]");

  // An update with nothing but an id is accepted and changes nothing. The second one carries a
  // type as well, which the row read below shows was not stored: it still says weather, beside the
  // new configuration.
  entities::CPlugin change;
  change.id = first;
  plugins.updateInstance(change);
  change.type = "ignored";
  change.configuration = holding("new");
  plugins.updateInstance(change);
  // Auto start is switched off by type, so both weather instances lose it and the system instance
  // keeps it. A type that no instance has is not an error.
  plugins.disableAutoStartForAllPluginInstances("weather");
  plugins.disableAutoStartForAllPluginInstances("unknown");
  EXPECT_EQ(plugins.getInstance(second)->configuration(), holding(kHostile));
  plugins.removeInstance(second);
  // The condition leaves out the system instance, and the second instance is gone by now, so one
  // row remains: name and type as added, the configuration from the update, and 0 from the switch
  // by type.
  EXPECT_THAT(m_database.rows("SELECT displayName, type, configuration, autoStart, category FROM Plugin WHERE id > 1"),
              ElementsAre(kHostile + R"(|weather|{"text":"new"}|0|user)"));
  EXPECT_TRUE(plugins.getSystemInstance()->autoStart());

  // The two refusals differ: plugin has no id at all, while change now names a row that does not
  // exist. Reading or removing an unknown id throws the other exception type, CEmptyResult.
  change.id = 99;
  expectFailures<CDatabaseException>({{[&] { plugins.updateInstance(plugin); }, "Need an id to update"},
                                      {[&] { plugins.updateInstance(change); }, "Failed to update configuration"}});
  expectFailures<CEmptyResult>({{[&] { plugins.getInstance(99); }, "Plugin Id 99 not found in database"},
                                {[&] { plugins.removeInstance(99); }, "No lines affected"}});
}

TEST_P(Records, ConfigurationSectionsMatchExactlyOrElseIgnoringCase) {
  auto& sections = *m_provider.getConfigurationRequester();
  // Updating a section that does not exist creates it, and updating it again under the same
  // spelling overwrites its value.
  sections.updateConfiguration("Chart", "old");
  sections.updateConfiguration("Chart", kHostile);
  EXPECT_EQ(sections.getConfiguration("CHART")->value(), kHostile);
  // Another spelling is a section of its own: "chart" has no exact match, so a new row is made and
  // "Chart" keeps its value. Only reading falls back to a match without case, as "CHART" did above
  // when one candidate was stored.
  sections.updateConfiguration("chart", "lower");
  EXPECT_EQ(sections.getConfiguration("chart")->value(), "lower");
  EXPECT_EQ(sections.getConfiguration("Chart")->value(), kHostile);
  // Chart and chart are two of the three; the third is not made here.
  EXPECT_EQ(sections.getConfigurations().size(), 3u);

  // Both names would match as SQL LIKE patterns, "%" everything and "ch_rt" the section chart.
  // They must be taken as plain text, so nothing is found; the get variant then throws and the
  // find variant returns an empty result.
  expectFailures<CEmptyResult>(
      {{[&] { sections.getConfiguration("%"); }, "Cannot retrieve Configuration Section=% in database"},
       {[&] { sections.getConfiguration("ch_rt"); }, "Cannot retrieve Configuration Section=ch_rt in database"}});
  EXPECT_FALSE(sections.findConfiguration("ch_rt"));
  // Two sections match CHART when case is ignored and none matches exactly; Chart's value is the
  // one expected.
  EXPECT_EQ(sections.findConfiguration("CHART")->value(), kHostile);
}

TEST_P(Records, SystemEventsComeNewestFirst) {
  auto& log = *m_provider.getEventLoggerRequester();
  // An empty log gives an empty result rather than an exception, and so does an unknown id in
  // getEvent further down.
  EXPECT_FALSE(log.getLastEvent());
  for (int id = 1; id <= 5; ++id)
    EXPECT_EQ(log.addEvent(ESystemEventCode::kStarted, "who", kHostile), id);

  EXPECT_THAT(idsOf(log.getEvents()), ElementsAre(5, 4, 3, 2, 1));
  // The id is an exclusive lower bound: from 3 gives 5 and 4, not 3 itself.
  EXPECT_THAT(idsOf(log.getEventsFrom(3)), ElementsAre(5, 4));
  // The arguments are how many of the newest to skip and how many to take: of 5, 4, 3, 2, 1 it
  // skips 5 and takes 4 and 3.
  EXPECT_THAT(idsOf(log.getEventsRange(1, 2)), ElementsAre(4, 3));
  EXPECT_EQ(log.getLastEvent()->id(), 5);
  EXPECT_EQ(log.getEvent(2)->what(), kHostile);
  EXPECT_EQ(log.getEvent(2)->code(), ESystemEventCode::kStarted);
  EXPECT_FALSE(log.getEvent(6));
}

TEST_P(Records, PluginEventsBelongToOneVersion) {
  auto& log = *m_provider.getPluginEventLoggerRequester();
  entities::CPluginEventLogger entry;
  entry.pluginName = "weather";
  entry.pluginVersion = "1.0";
  entry.message = kHostile;
  // The left declarator is initialised first, so older is row 1, which the UPDATE below backdates.
  // The next two events differ from these in version alone or in name alone, and must not turn up
  // in the lists for weather 1.0.
  const int older = log.addEvent(entry), newer = log.addEvent("weather", "1.0", entities::EEventType::kCrash, "");
  log.addEvent("weather", "2.0", entities::EEventType::kLoad, "");
  log.addEvent("other", "1.0", entities::EEventType::kLoad, "");
  m_database.execute("UPDATE PluginEventLogger SET eventDate = '20000101T000000' WHERE id = 1");

  EXPECT_THAT(idsOf(log.getPluginEvents("weather", "1.0")), ElementsAre(newer, older));
  EXPECT_EQ(log.getPluginEvents("weather", "1.0").back()->message(), kHostile);
  // The date is an exclusive bound: the older event now bears exactly this time and is left out.
  EXPECT_THAT(idsOf(log.getPluginEvents("weather", "1.0", at("20000101T000000"))), ElementsAre(newer));
  // The yardstick for the lists: the records read whole and serialised in one go. A list has to
  // equal it character for character, not just in meaning.
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  EXPECT_EQ(wholeList(log.getPluginEventsAsJson("weather", "1.0")), json(log.getPluginEvents("weather", "1.0")));
  EXPECT_EQ(wholeList(log.getPluginEventsAsJson("weather", "1.0", at("20000101T000000"))),
            json(log.getPluginEvents("weather", "1.0", at("20000101T000000"))));
}

TEST_P(Records, Rules) {
  auto& rules = *m_provider.getRuleRequester();
  // One record is changed and added again. Adding does not write the new id back into it, so it
  // still has none when updateRule(rule) is refused below.
  const auto rule = boost::make_shared<entities::CRule>();
  rule->name = "night";
  rule->interpreter = "python";
  rule->model = "original";
  rule->content = kHostile;
  const int first = rules.addRule(rule);
  rule->interpreter = "lua";
  rule->autoStart = false;
  rule->startDate = at("20240105T100000");
  const int second = rules.addRule(rule);
  EXPECT_THAT(idsOf(rules.getRules("lua")), ElementsAre(second));

  // Only the state and the error message are expected to reach the row. The model given here is
  // dropped, so the first row still reads "original", and the second rule is untouched.
  const auto change = boost::make_shared<entities::CRule>();
  change->id = first;
  change->model = "ignored";
  change->state = entities::ERuleState::kError;
  change->errorMessage = "oops";
  rules.updateRule(change);
  EXPECT_THAT(
      m_database.rows("SELECT model, autoStart, state, errorMessage, startDate, stopDate FROM Rule ORDER BY id"),
      ElementsAre("original|1|Error|oops|NULL|NULL", "original|0|Stopped|NULL|20240105T100000|NULL"));
  EXPECT_EQ(rules.getRule(first)->content(), kHostile);

  rules.deleteRule(first);
  EXPECT_THAT(idsOf(rules.getRules()), ElementsAre(second));
  // By now change names a deleted row, so it gets past the check for an id and fails on the update
  // itself, with another message.
  expectFailures<CDatabaseException>({{[&] { rules.updateRule(rule); }, "Need an id to update"},
                                      {[&] { rules.updateRule(change); }, "Failed to update state flag field"}});
  expectFailures<CEmptyResult>({{[&] { rules.getRule(first); }, "Rule Id 1 not found in database"},
                                {[&] { rules.deleteRule(first); }, "No lines affected"}});
}

TEST_P(Records, PagesKeepAGivenIdAndLaterOnesGoOnAboveIt) {
  auto& pages = *m_provider.getPageRequester();
  entities::CPage page;
  page.name = kHostile;
  // The higher id comes first on purpose of the next check: storing 1 after 7 must not pull the
  // counter back, so the next page without a given id gets 8, not 2.
  for (const int id : {7, 1}) {
    page.id = id;
    EXPECT_EQ(pages.addPage(page), id);
  }
  EXPECT_EQ(pages.addPage(kHostile, -1), 8);
  // The record still carries id 1, which is taken, so a given id never overwrites a stored page.
  EXPECT_THROW(pages.addPage(page), CDatabaseException);

  // The list is ordered by position, not by id: page 8 was added at -1, page 7 has the default and
  // page 1 moves to 5, hence 8, 7, 1.
  pages.updatePage(1, "last", 5);
  EXPECT_THAT(idsOf(pages.getPages()), ElementsAre(8, 7, 1));
  EXPECT_EQ(pages.getPage(7)->name(), kHostile);
  EXPECT_EQ(pages.findPage(7)->name(), kHostile);
  pages.removePage(7);
  EXPECT_FALSE(pages.findPage(7));
  expectFailures<CEmptyResult>({{[&] { pages.getPage(7); }, "Cannot retrieve Page Id=7 in database"},
                                {[&] { pages.updatePage(7, "", 0); }, "No lines affected"},
                                {[&] { pages.removePage(7); }, "No lines affected"}});
  pages.removeAllPages();
  EXPECT_THAT(pages.getPages(), IsEmpty());
}

TEST_P(Records, Widgets) {
  auto& widgets = *m_provider.getWidgetRequester();
  // The flag of updateWidget tells whether a widget that is not stored may be created. It does not
  // excuse an absent id, so this first call fails even with true; with id 12, false throws and
  // true inserts the row under that id.
  entities::CWidget widget;
  EXPECT_EQ(support::messageOf<CDatabaseException>([&] { widgets.updateWidget(widget, true); }),
            "Need an id to update");
  widget.id = 12;
  widget.idPage = 2;
  widget.title = kHostile;
  EXPECT_THROW(widgets.updateWidget(widget, false), CDatabaseException);
  widgets.updateWidget(widget, true);
  // Without an id the widget gets the next one after the highest given, 13, and the default widget
  // then gets 14.
  widget.id = 0;
  EXPECT_EQ(widgets.addWidget(widget), 13);
  EXPECT_EQ(widgets.addWidget({}), 14);

  entities::CWidget change;
  change.id = 12;
  change.type = "chart";
  // The size, position and configuration are set one by one before an update whose record holds
  // only an id and a type. That update must leave alone what its record does not set, so a change
  // of order here would weaken the check.
  widgets.updateWidgetSize(12, 3, 4);
  widgets.updateWidgetPosition(12, 9);
  widgets.updateWidgetConfiguration(12, R"({"a":1})");
  widgets.updateWidget(change, true);
  // Row 12 keeps its page and title from the insert and the values of the three small updates,
  // with only the type from the last one. Row 14 shows what a default widget is stored as: page 0,
  // size 1 by 1, position 0 and an empty object as configuration.
  EXPECT_THAT(m_database.rows("SELECT idPage, type, sizeX, sizeY, position, title, configuration FROM Widget "
                              "WHERE id <> 13 ORDER BY id"),
              ElementsAre("2|chart|3|4|9|" + kHostile + R"(|{"a":1})", "0||1|1|0||{}"));
  // Ordered by position again: 13 is at the default 0 and 12 was moved to 9.
  EXPECT_THAT(idsOf(widgets.getWidgetsForPage(2)), ElementsAre(13, 12));
  EXPECT_EQ(widgets.findWidget(12)->type(), "chart");

  widgets.removeWidget(12);
  // Clearing a dashboard page that has no widgets left is not an error, unlike removing a single
  // widget that does not exist.
  widgets.removeWidgetsInPage(2);
  widgets.removeWidgetsInPage(2);
  EXPECT_THAT(idsOf(widgets.getWidgets()), ElementsAre(14));
  widgets.removeAllWidgets();
  EXPECT_FALSE(widgets.findWidget(14));
  expectFailures<CEmptyResult>({{[&] { widgets.getWidget(14); }, "Cannot retrieve Widget Id=14 in database"},
                                {[&] { widgets.updateWidgetSize(14, 1, 1); }, "No lines affected"},
                                {[&] { widgets.removeWidget(14); }, "No lines affected"}});
}

// Each as its records' JSON would be, with what a web client may store in a text or a JSON column, and a NULL that
// reads as a default.
TEST_P(Records, ListedFromTheRowsAreTheirRecordsJson) {
  auto& log = *m_provider.getEventLoggerRequester();
  auto& pages = *m_provider.getPageRequester();
  auto& widgets = *m_provider.getWidgetRequester();
  // The texts hold what JSON has to escape or may pass through: a control character, a tab, the
  // line separator U+2028, and an empty string. Each widget goes on the page just added, so page 2
  // has one widget and page 9, asked for below, has none.
  for (const auto& text : {kHostile, std::string("\x01\t\u2028"), std::string()}) {
    log.addEvent(ESystemEventCode::kStarted, text, text);
    const int page = pages.addPage(text, 2);
    entities::CWidget widget;
    widget.idPage = page;
    widget.title = text;
    widgets.updateWidgetConfiguration(widgets.addWidget(widget), holding(text).serialize());
  }
  // Valid JSON in an unusual form: extra spaces, a number written 1.0 and an escaped slash. The
  // list has to give it the form that the record's own JSON has.
  widgets.updateWidgetConfiguration(widgets.addWidget({}), R"( {"a" : [1.0, "\/"]} )");
  m_database.execute("UPDATE EventLogger SET who = NULL WHERE id = 2");

  auto& rules = *m_provider.getRuleRequester();
  auto& plugins = *m_provider.getPluginRequester();
  for (const auto& text : {kHostile, std::string("\x01\t\u2028")}) {
    entities::CRule rule;
    rule.name = text;
    rule.interpreter = "python";
    rule.editor = text;
    rule.content = text;
    rule.configuration = holding(text);
    rules.addRule(boost::make_shared<entities::CRule>(rule));
    entities::CPlugin plugin;
    plugin.displayName = text;
    plugin.type = text;
    plugin.configuration = holding(text);
    plugins.addInstance(plugin);
  }
  // One date has whole seconds and the other a fraction, so both forms pass through the list.
  m_database.execute("UPDATE Rule SET startDate = '20240105T100000', stopDate = '20240105T100000.5'");
  // A configuration need not be an object: here it is an array with spaces in it. The NULLs set
  // here and below must read as the same defaults in the list as in the records.
  m_database.execute("UPDATE Rule SET configuration = '[ 1 ]', model = NULL WHERE id = 1");
  m_database.execute("UPDATE Plugin SET configuration = NULL WHERE id = 1");

  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  EXPECT_EQ(wholeList(plugins.getInstancesAsJson()), json(plugins.getInstances()));
  EXPECT_EQ(wholeList(log.getEventsAsJson()), json(log.getEvents()));
  EXPECT_EQ(wholeList(pages.getPagesAsJson()), json(pages.getPages()));
  EXPECT_EQ(wholeList(widgets.getWidgetsAsJson()), json(widgets.getWidgets()));
  EXPECT_EQ(wholeList(widgets.getWidgetsForPageAsJson(2)), json(widgets.getWidgetsForPage(2)));
  EXPECT_EQ(wholeList(widgets.getWidgetsForPageAsJson(9)), "[]");
  EXPECT_EQ(wholeList(rules.getRulesAsJson()), json(rules.getRules()));
}

// Each page is read when asked for: what a client takes slowly holds a page of the list at a time, and sees the list as
// its first page found it, less the rows removed meanwhile.
TEST_P(Records, AListIsWrittenInPagesOfAFewRowsAsItIsAskedFor) {
  auto& log = *m_provider.getEventLoggerRequester();
  // Rows 20, 40 and 60 are larger than the 64 KiB a page aims at, and as the newest comes first,
  // the list opens with one of them.
  const std::string large(100'000, 'x');
  for (int id = 1; id <= 60; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", id % 20 == 0 ? large : "small");
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  const auto whole = json(log.getEvents());
  auto pages = log.getEventsAsJson();

  std::string text;
  std::vector<std::size_t> sizes;
  // The call appends to text and its result decides whether to go on. The size is noted after each
  // pass, the last one included, because the loop's step runs before its condition.
  for (bool more = true; more; sizes.push_back(text.size())) {
    const auto before = text.size();
    more = pages(text);
    // A page may pass its 64 KiB by one large row and a little for the small ones: 65,536 +
    // 100,000 + 1,000 = 166,536 bytes. Two large rows in one page would break the bound.
    EXPECT_LE(text.size() - before, (64 << 10) + large.size() + 1000);
  }
  EXPECT_EQ(text, whole);
  EXPECT_GE(sizes.size(), 3u) << "pages grow from one row";
  // Asking again after the end is allowed and still answers that nothing follows.
  EXPECT_FALSE(pages(text));

  EXPECT_EQ(wholeList(log.getEventsRangeAsJson(1, 2)), json(log.getEventsRange(1, 2)));
  EXPECT_EQ(wholeList(log.getEventsFromAsJson(57)), json(log.getEventsFrom(57)));
  // The first page fixes what the list consists of. Then one event is added and event 3, near the
  // end of the list, is removed: 60 rows less one makes 59, and the added one must not appear.
  auto later = log.getEventsAsJson();
  std::string first;
  ASSERT_TRUE(later(first));
  log.addEvent(ESystemEventCode::kStopped, "who", "after the first page");
  m_database.execute("DELETE FROM EventLogger WHERE id = 3");
  // The later pages continue the text of the first, so they are appended to a copy of it; only the
  // joined text is valid JSON.
  auto rest = first;
  while (later(rest)) {
  }
  EXPECT_EQ(shared::CDataContainer(rest).get<std::vector<shared::CDataContainer>>("").size(), 59u);
  EXPECT_EQ(rest.find("after the first page"), std::string::npos);
}

// After many small rows the pages hold hundreds of them; a run of large rows then still makes pages of about the same
// text, a large row over it at most, and the page after a large one reads fewer rows.
TEST_P(Records, APageStaysWithinItsBytesWhenLargeRowsFollowSmallOnes) {
  auto& log = *m_provider.getEventLoggerRequester();
  const std::string large(200'000, 'x');
  // The rows are made large by an UPDATE without a condition, so it has to run before the small
  // events are added. Being the oldest, the 30 large rows are listed last, after 3000 small ones.
  for (int id = 1; id <= 30; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", "large");
  m_database.execute("UPDATE EventLogger SET what = '" + large + "'");
  for (int id = 1; id <= 3000; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", "small");
  auto pages = log.getEventsAsJson();

  std::string text;
  std::size_t largest = 0;
  for (bool more = true; more;) {
    const auto before = text.size();
    more = pages(text);
    largest = std::max(largest, text.size() - before);
  }
  // 65,536 + 200,000 + 1,000 = 266,536 bytes leaves room for one large row; two would be 400,000
  // already.
  EXPECT_LE(largest, (64 << 10) + large.size() + 1000);
  EXPECT_EQ(shared::CDataContainer(text).get<std::vector<shared::CDataContainer>>("").size(), 3030u);
}

// Finds the line of /proc/self/status that starts with the field and returns the number after it.
// The field is given with its colon, as in "VmHWM:"; std::stoul skips the blanks before the number
// and stops at the unit behind it. Without such a line the result is 0.
std::size_t kibibytesOf(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::stoul(line.substr(std::strlen(field)));
  }
  return 0;
}

// Each page is dropped once read, so that the most memory meanwhile is what reading a page holds: on PostgreSQL too,
// whose library would otherwise take a page's whole result at once, and whatever the order the rows come in.
TEST_P(Records, APageOfLargeRowsAfterManySmallOnesHoldsLittleOfThemInMemory) {
  auto& log = *m_provider.getEventLoggerRequester();
  // 40 rows of 1 MiB, which the 16 MiB allowed below could not hold together. They are the oldest,
  // so they follow the 3000 small rows in the list.
  for (int id = 1; id <= 40; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", std::string(1 << 20, 'x'));
  for (int id = 1; id <= 3000; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", "small");
  auto pages = log.getEventsAsJson();
  std::size_t rows = 0;
  ::malloc_trim(0);
  // Freed heap memory is given back just before this, as reading could otherwise reuse it without
  // raising the peak. The stream is a temporary, destroyed at the end of the statement, so the
  // write has reached the kernel before the starting value is read.
  std::ofstream("/proc/self/clear_refs") << "5";  // the most resident memory is the resident memory from now on
  const auto before = kibibytesOf("VmHWM:");

  for (bool more = true; more;) {
    // Declared inside the loop so that a page is freed before the next is made; text gathered over
    // the whole list would itself exceed the limit.
    std::string page;
    more = pages(page);
    // An event is written as one flat object and none of these texts contains a brace, so the
    // opening braces count the rows: 40 + 3000 = 3040.
    rows += static_cast<std::size_t>(std::count(page.begin(), page.end(), '{'));
  }
  EXPECT_EQ(rows, 3040U);
  EXPECT_LT(kibibytesOf("VmHWM:") - before, 16U << 10) << "KiB";
  // This reads all records at once, 40 MiB and more, so it has to come after the memory check.
  EXPECT_EQ(wholeList(log.getEventsAsJson()), shared::CDataContainer::from(log.getEvents()).serialize());
}

// The first page of a list read by its ids reads as many rows as the table's last page had room for: after a list of
// small rows that have grown since, it reads many large ones, and still writes and holds about a page of them.
TEST_P(Records, AListOfIdsWhoseRowsGrewSinceTheLastStaysWithinItsPages) {
  auto& widgets = *m_provider.getWidgetRequester();
  for (int id = 1; id <= 300; ++id) {
    entities::CWidget widget;
    // The positions fall as the ids rise, so the list runs from id 300 down to id 1, against the
    // order of insertion.
    widget.position = 300 - id;
    widgets.addWidget(widget);
  }
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  // This full reading is also a needed step: it leaves behind the row count of a last page of
  // small rows, with which the list below starts.
  EXPECT_EQ(wholeList(widgets.getWidgetsAsJson()), json(widgets.getWidgets()));
  const std::string large(100'000, 'x');
  // Together the titles now take 300 times 100,000 bytes, about 28 MiB, well over the 16 MiB that
  // reading them may add.
  m_database.execute("UPDATE Widget SET title = '" + large + "'");
  auto pages = widgets.getWidgetsAsJson();
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto before = kibibytesOf("VmHWM:");

  std::size_t largest = 0;
  std::size_t rows = 0;
  for (bool more = true; more;) {
    std::string page;
    more = pages(page);
    largest = std::max(largest, page.size());
    // The rows are counted by a key that each widget has once. Braces would not do as for the
    // events, since a widget's configuration is an object within the object.
    for (auto at = page.find("\"idPage\""); at != std::string::npos; at = page.find("\"idPage\"", at + 1))
      ++rows;
  }
  EXPECT_LT(kibibytesOf("VmHWM:") - before, 16U << 10) << "KiB";
  EXPECT_LE(largest, (64u << 10) + large.size() + 1000);
  EXPECT_EQ(rows, 300u);
  EXPECT_EQ(wholeList(widgets.getWidgetsAsJson()), json(widgets.getWidgets()));
}

// The first page is made with the answer, before the answers' budget bounds what slow readers hold: a row larger than
// a page waits for the next, which is made as the client takes the pages.
TEST_P(Records, TheFirstPageLeavesARowLargerThanAPageToTheNext) {
  auto& log = *m_provider.getEventLoggerRequester();
  const std::string large(200'000, 'x');
  // Listed newest first, this is newest, newer, large, small, oldest: the large row stands third,
  // with small rows on both sides. The comparison goes through std::string because two const char
  // pointers would be compared by address.
  for (const auto* what : {"oldest", "small", "large", "newer", "newest"})
    log.addEvent(ESystemEventCode::kStarted, "who", what == std::string("large") ? large : what);
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  // Starts a new list on each call, takes its first page and drops the rest. It also expects that
  // more follows, so an empty-looking page is not mistaken for the end.
  const auto firstPage = [&] {
    std::string text;
    EXPECT_TRUE(log.getEventsAsJson()(text));
    return text;
  };
  // The page ends before the large row, and "small" shows that the row is not skipped in favour of
  // later ones that would fit.
  EXPECT_THAT(firstPage(),
              testing::AllOf(testing::HasSubstr("newest"), testing::HasSubstr("newer"),
                             testing::Not(testing::HasSubstr("xxx")), testing::Not(testing::HasSubstr("small"))));
  EXPECT_EQ(wholeList(log.getEventsAsJson()), json(log.getEvents()));

  // With the large row now at the very front nothing fits, so the first page is the opening
  // bracket alone.
  log.addEvent(ESystemEventCode::kStarted, "who", large);
  EXPECT_EQ(firstPage(), "[");
  EXPECT_EQ(wholeList(log.getEventsAsJson()), json(log.getEvents()));
}

// A list longer than its first select reads the ids of the rest in the same turn, so that it keeps the list as the
// first page found it, neither losing nor repeating the rows that the first select read past its text.
TEST_P(Records, AListLongerThanItsFirstSelectGoesOnFromItsIds) {
  auto& log = *m_provider.getEventLoggerRequester();
  const std::string large(70'000, 'x');
  // Event 399 is second in the list and alone exceeds 64 KiB, so the first page's text ends early
  // although its select has read further rows. Those must be neither lost nor written twice.
  for (int id = 1; id <= 400; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", id == 399 ? large : "small");
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  EXPECT_EQ(wholeList(log.getEventsAsJson()), json(log.getEvents()));
  // The first range contains the large row as its second. The next skips events 400, 399 and 398
  // and so starts behind it, and the last asks for 50 rows where only 10 are left.
  for (const auto& [offset, count] : std::vector<std::pair<int, int>>{{0, 256}, {3, 300}, {390, 50}})
    EXPECT_EQ(wholeList(log.getEventsRangeAsJson(offset, count)), json(log.getEventsRange(offset, count))) << offset;

  auto pages = log.getEventsAsJson();
  std::string text;
  ASSERT_TRUE(pages(text));
  log.addEvent(ESystemEventCode::kStopped, "who", "after the first page");
  while (pages(text)) {
  }
  EXPECT_EQ(shared::CDataContainer(text).get<std::vector<shared::CDataContainer>>("").size(), 400u);
  EXPECT_EQ(text.find("after the first page"), std::string::npos);
}

// The rows of a page of ids come from the engine in any order and are written in the list's, as they come when they
// come in it, those removed since the first page left out.
TEST_P(Records, APageOfIdsIsWrittenInTheListsOrder) {
  auto& widgets = *m_provider.getWidgetRequester();
  const std::string text(1000, 'x');
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  for (const int step : {7919, 1}) {  // positions shuffled, then in the order of the ids
    widgets.removeAllWidgets();
    for (int id = 1; id <= 300; ++id) {
      entities::CWidget widget;
      // 7919 and 300 have no common factor, so the positions are 0 to 299 with none repeated and
      // the order is unambiguous: ids 1, 2 and 3 get 119, 238 and 57. With step 1 the position is
      // the id, except that id 300 gets 0 and comes first.
      widget.position = id * step % 300;
      widget.title = text;
      widgets.addWidget(widget);
    }
    EXPECT_EQ(wholeList(widgets.getWidgetsAsJson()), json(widgets.getWidgets())) << step;

    auto pages = widgets.getWidgetsAsJson();
    std::string listed;
    ASSERT_TRUE(pages(listed));
    // The ids are read back in list order instead of assumed, as the second round need not start
    // at 1 again. Removed are the middle row and the last: with 1000 characters to a title, the
    // middle lies some 150,000 bytes in, far beyond the first page.
    const auto ids = idsOf(widgets.getWidgets());
    for (const auto index : {ids.size() / 2, ids.size() - 1})
      widgets.removeWidget(ids[index]);
    while (pages(listed)) {
    }
    EXPECT_EQ(listed, json(widgets.getWidgets())) << step;
  }
}

// A page whose ids are close together is read by their range, which holds rows of other pages, of no page of ids (the
// other dashboard's) and added since the first page: each is left out, and each row of the list written once.
TEST_P(Records, APageReadByTheRangeOfItsIdsWritesItsOwnRowsAlone) {
  auto& widgets = *m_provider.getWidgetRequester();
  const std::string text(1000, 'x');
  for (int id = 1; id <= 400; ++id) {
    entities::CWidget widget;
    // Every eighth widget is on the other dashboard page, so the ids of page 1 have gaps: 350 of
    // the 400 are its own, and a range of ids also covers the others.
    widget.idPage = id % 8 == 0 ? 2 : 1;
    // Ids 1 and 2 get positions 2 and 1, so the list goes 2, 1, 4, 3 and so on: the ids are close
    // together but never simply ascending.
    widget.position = id % 2 == 0 ? id - 1 : id + 1;  // each pair of ids the other way round
    widget.title = text;
    widgets.addWidget(widget);
  }
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  const auto idsIn = [](const std::string& list) {
    std::vector<int> ids;
    for (const auto& row : shared::CDataContainer(list).get<std::vector<shared::CDataContainer>>(""))
      ids.push_back(row.get<int>("id"));
    return ids;
  };
  EXPECT_EQ(wholeList(widgets.getWidgetsAsJson()), json(widgets.getWidgets()));
  const auto before = json(widgets.getWidgetsForPage(1));
  EXPECT_EQ(wholeList(widgets.getWidgetsForPageAsJson(1)), before);

  auto pages = widgets.getWidgetsForPageAsJson(1);
  std::string listed;
  ASSERT_TRUE(pages(listed));
  // Widget 392 is a multiple of 8 and thus was on page 2. It now meets the list's condition and
  // lies among the ids of a later page, yet the list was fixed without it, so a filter on the
  // dashboard page alone would let it in.
  m_database.execute("UPDATE Widget SET idPage = 1 WHERE id = 392");
  while (pages(listed)) {
  }
  EXPECT_EQ(idsIn(listed), idsIn(before));
}

// The end of a list that the room of its page holds is written in that page, rather than read again by a page of its
// own; a list a little longer still makes pages within their text.
TEST_P(Records, TheEndOfAListThatItsPageHasRoomForIsInThatPage) {
  auto& log = *m_provider.getEventLoggerRequester();
  const auto json = [](const auto& records) { return shared::CDataContainer::from(records).serialize(); };
  // 68 texts of 900 characters are 61,200 bytes, and the rest of each event's JSON brings the list
  // just over 64 KiB. The two assertions below hold it between 65,536 and 73,728 bytes, so the
  // test stops if the format of an event changes and its sizes no longer fit the case.
  const std::string what(900, 'x');
  for (int id = 1; id <= 68; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", what);
  const auto whole = json(log.getEvents());
  ASSERT_GT(whole.size(), 64u << 10);
  ASSERT_LT(whole.size(), 72u << 10);
  std::string text;
  // A single call gives the whole list and reports the end, although the text is a little over the
  // usual page size.
  EXPECT_FALSE(log.getEventsAsJson()(text));
  EXPECT_EQ(text, whole);

  // With 78 rows the list passes 72 KiB, so its end no longer fits the first page, which must then
  // stay within 64 KiB and two rows: 67,336 bytes.
  for (int id = 1; id <= 10; ++id)
    log.addEvent(ESystemEventCode::kStarted, "who", what);
  auto pages = log.getEventsAsJson();
  text.clear();
  ASSERT_TRUE(pages(text));
  EXPECT_LE(text.size(), (64u << 10) + 2 * what.size());
  while (pages(text)) {
  }
  EXPECT_EQ(text, json(log.getEvents()));
}

// Gives the tests recipients and fields built in one expression, and two views of the stored
// fields: through the requester's list and straight from the table. Both builders fill in
// recipient id 1, which an update goes by and an added recipient does not.
class Recipients : public support::COnBothEngines {
protected:
  // The records are shared pointers that callers may change later, which also changes them in a
  // recipient that holds them.
  static boost::shared_ptr<entities::CRecipientField> field(const std::string& pluginType, const std::string& name,
                                                            const std::string& value) {
    const auto record = boost::make_shared<entities::CRecipientField>();
    record->idRecipient = 1;
    record->pluginType = pluginType;
    record->fieldName = name;
    record->value = value;
    return record;
  }

  // The id matters to updateRecipient alone. A recipient that is added gets the next id whatever
  // is given here, and its fields get that id too.
  static entities::CRecipient person(const std::string& firstName, const std::string& lastName,
                                     const IRecipientRequester::Fields& fields = {}) {
    entities::CRecipient record;
    record.id = 1;
    record.firstName = firstName;
    record.lastName = lastName;
    record.fields = fields;
    return record;
  }

  // Turns the joined list into "recipient/plugin type/field name", leaving the value out, so the
  // expectations show the order and the owner of the fields.
  static std::vector<std::string> fieldsOf(const JsonPages& pages) {
    std::vector<std::string> fields;
    for (const auto& field : shared::CDataContainer(wholeList(pages)).get<std::vector<shared::CDataContainer>>("")) {
      fields.push_back(shared::concat(field.get<int>("idRecipient"), "/", field.get<std::string>("pluginType"), "/",
                                      field.get<std::string>("fieldName")));
    }
    return fields;
  }

  // Sorted by its first three columns, the recipient, plugin type and field name, as a table has
  // no order of its own. The fourth is the value: "2|sms|phone|2".
  std::vector<std::string> storedFields() const {
    return m_database.rows("SELECT * FROM RecipientField ORDER BY 1, 2, 3");
  }

  IRecipientRequester& m_recipients = *m_database.provider()->getRecipientRequester();
};
INSTANTIATE_ON_BOTH_ENGINES(Recipients);

TEST_P(Recipients, OwnTheirFields) {
  // Two fields may share a name when their plugin types differ.
  m_recipients.addRecipient(person("Zoe", kHostile, {field("sms", "phone", "1"), field("call", "phone", "1")}));
  const auto ann =
      m_recipients.addRecipient(person("Ann", "Lee", {field("sms", "phone", "2"), field("mail", "to", "")}));
  // The mail field has an empty value and is not kept, so one of Ann's two fields remains. It
  // belongs to recipient 2 although the builder wrote 1.
  ASSERT_EQ(ann->fields().size(), 1u);
  EXPECT_EQ(ann->fields()[0]->idRecipient(), 2);

  // Ann comes before Zoe although she was added later, so the list does not follow the ids.
  EXPECT_THAT(idsOf(m_recipients.getRecipients()), ElementsAre(2, 1));
  EXPECT_EQ(m_recipients.getRecipients().back()->fields().size(), 2u);
  EXPECT_EQ(m_recipients.getRecipient("Zoe", kHostile)->fields().size(), 2u);
  // Recipient 1 has two phone fields with the value 1, one for sms and one for call, but is
  // returned once.
  EXPECT_THAT(idsOf(m_recipients.findFieldsByNameAndValue("phone", "1")), ElementsAre(1));
  // The field's name comes before the plugin type here, the other way round than in the builder
  // above.
  EXPECT_TRUE(m_recipients.fieldExists("phone", "call"));
  EXPECT_FALSE(m_recipients.fieldExists("to", "mail"));

  // The given fields replace the stored ones as a whole: both phone fields of recipient 1 are
  // gone, and the sms one seen below is the one that createField adds afterwards.
  EXPECT_EQ(m_recipients.updateRecipient(person("Ann", "Lee", {field("mail", "to", "z@example.org")}))->id(), 1);
  EXPECT_EQ(m_recipients.createField(*field("sms", "phone", "3"))->value(), "3");
  EXPECT_THAT(storedFields(), ElementsAre("1|mail|to|z@example.org", "1|sms|phone|3", "2|sms|phone|2"));
  EXPECT_THAT(fieldsOf(m_recipients.getFields("phone")), ElementsAre("1/sms/phone", "2/sms/phone"));

  // Removing a recipient removes its fields as well and leaves those of others alone.
  m_recipients.removeRecipient(1);
  EXPECT_THAT(storedFields(), ElementsAre("2|sms|phone|2"));
  m_recipients.removeAllRecipients();
  EXPECT_FALSE(m_recipients.recipientExists(2));
  EXPECT_EQ(wholeList(m_recipients.getFields()), "[]");
}

TEST_P(Recipients, AFailedChangeLeavesNothingBehind) {
  const auto phone = field("sms", "phone", "1"), address = field("mail", "to", "x");
  m_recipients.addRecipient(person("Ann", "Lee", {phone}));
  // The same field twice in one recipient fails on the second insert, when the recipient and the
  // first field are already written. These must be undone, and for the update so must the new name
  // and the replacing of the phone field; the lookup of Bob Lee and the last check below show
  // that.
  EXPECT_THROW(m_recipients.addRecipient(person("Bob", "Lee", {address, address})), CDatabaseException);
  EXPECT_THROW(m_recipients.updateRecipient(person("Bob", "Lee", {address, address})), CDatabaseException);

  entities::CRecipient nameless;
  nameless.id = 1;
  auto stranger = person("Bob", "Lee");
  stranger.id = 9;
  // The record is shared, so this has to come after the two calls that use it as a field of
  // recipient 1. It now names a recipient that does not exist, which createField reports as a
  // failed insert.
  address->idRecipient = 9;
  expectFailures<CEmptyResult>(
      {{[&] { m_recipients.addRecipient(nameless); }, "Cannot add recipient without first and last name"},
       {[&] { m_recipients.updateRecipient({}); }, "The recipient id must be defined"},
       {[&] { m_recipients.updateRecipient(nameless); }, "The recipient first and last name msut be defined"},
       {[&] { m_recipients.updateRecipient(stranger); }, "Fail to update recipient"},
       {[&] { m_recipients.createField({}); }, "Cannot add recipient field without name and plugin name"},
       {[&] { m_recipients.createField(*address); }, "Fail to insert recipient field"},
       {[&] { m_recipients.removeRecipient(9); }, "No lines affected"},
       {[&] { m_recipients.getRecipient(9); }, "Cannot retrieve Recipient Id=9 in database"},
       {[&] { m_recipients.getRecipient("Bob", "Lee"); },
        "Cannot retrieve Recipient FirstName=Bob LastName=Lee in database"}});
  // What exists already is reported by another exception type than what is absent or incomplete:
  // the recipient by first and last name, the field by recipient, plugin type and name.
  expectFailures<CInvalidParameter>(
      {{[&] { m_recipients.addRecipient(person("Ann", "Lee")); },
        "Invalid parameter Fail to insert recipient. The recipient Ann Lee already exists"},
       {[&] { m_recipients.createField(*phone); },
        "Invalid parameter Fail to insert recipient field phone (already exists)"}});
  // After all the refused calls the table holds just the field from the start.
  EXPECT_THAT(storedFields(), ElementsAre("1|sms|phone|1"));
}

// As the records' JSON would be: a recipient without fields, one with several, odd texts, and the NULLs that the schema
// allows.
TEST_P(Recipients, ListedFromTheRowsAreTheirRecordsJson) {
  const std::string odd("\x01\t\u2028\\\"");
  m_recipients.addRecipient(person("Zoe", kHostile, {field("sms", "phone", odd), field("call", "phone", "1")}));
  m_recipients.addRecipient(person(odd, "Lee"));
  // The odd text serves as plugin type and field name too, so the escaping is checked in all the
  // field's texts; its value x marks it for the UPDATE below.
  m_recipients.addRecipient(
      person("Ann", "Lee", {field("sms", "phone", "2"), field("mail", "to", kHostile), field(odd, odd, "x")}));
  m_recipients.addRecipient(person("Ann", "Cole", {field("mail", "to", "y")}));
  // The NULL has to be set by SQL, since the requester refuses a recipient without a last name.
  m_database.execute("UPDATE Recipient SET lastName = NULL WHERE firstName = 'Ann' AND lastName = 'Cole'");
  m_database.execute("UPDATE RecipientField SET value = NULL WHERE value = 'x'");

  EXPECT_EQ(wholeList(m_recipients.getRecipientsAsJson()),
            shared::CDataContainer::from(m_recipients.getRecipients()).serialize());
  std::vector<boost::shared_ptr<entities::CRecipientField>> fields;
  for (const auto& recipient : m_recipients.getRecipients())
    fields.insert(fields.end(), recipient->fields().begin(), recipient->fields().end());
  // The expected fields are gathered in the order of the recipients' list, but the list of fields
  // goes by recipient id. The sort is stable because the order within one recipient must stay as
  // it is.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& one, const auto& other) { return one->idRecipient() < other->idRecipient(); });
  EXPECT_EQ(wholeList(m_recipients.getFields()), shared::CDataContainer::from(fields).serialize());
  fields.erase(
      std::remove_if(fields.begin(), fields.end(), [](const auto& one) { return one->fieldName() != "phone"; }),
      fields.end());
  EXPECT_EQ(wholeList(m_recipients.getFields("phone")), shared::CDataContainer::from(fields).serialize());
  // With no rows the list is still complete JSON, an empty array.
  m_recipients.removeAllRecipients();
  EXPECT_EQ(wholeList(m_recipients.getRecipientsAsJson()), "[]");
}

}  // namespace
}  // namespace database
