// Times the storing and reading of values, for storage.py and server.py:
//
//   storageBenchmark throughput|growth|purge <empty folder>
//   storageBenchmark bare <empty folder> <values per commit> <values> [milliseconds between commits] [rollback]
//   storageBenchmark messages <empty folder> <values>
//   storageBenchmark schema <empty folder>
//   storageBenchmark alone <folder> <values per commit> <values>
//
// Each line of the output is a name, then the elapsed and the processor seconds for one value or one read. The bare
// mode times SQLite alone, as the yardstick of the server's own figures: with the server's journal settings, or with
// the rollback journal that the server once used. A commit that follows a pause costs more
// than one of a row, on many disks twice as much: with a pause only the commits are timed. The messages mode stores a
// plugin's messages of one value each, as its adapter does, a hundred to a transaction, for callgrind to count.
// For callgrind too, the alone mode stores as the bare one does, into the database that the schema mode has created, in
// a process that holds SQLite alone: the server's way to a database configures SQLite's allocator for the whole
// process. The purge mode times the purge of all values but the last day's, in the steps of the purge task but without
// its pauses, beside one bare DELETE of the same rows, each on a database of its own, in turns; then, in the elapsed
// column, the longest wait of a value stored every 10 ms beside another purge, and beside nothing for as long.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Logger.h>
#include <sqlite3.h>

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "server/dataAccessLayer/DataAccessLayer.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/DataProvider.h"
#include "server/database/common/PurgeTask.h"
#include "server/database/common/Steps.h"
#include "server/database/sqlite/SQLiteRequester.h"
#include "server/notification/NotificationCenter.h"
#include "server/pluginSystem/MessageDispatch.h"
#include "server/pluginSystem/VPluginApiImplementation.h"
#include "shared/Log.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"
#include "shared/currentTime/Provider.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"

namespace {

namespace api = shared::plugin::vPluginApi;
using shared::concat;

constexpr int kKeywordCount = 100;
constexpr int kLargeMessage = 1000;  // values, each of a keyword of its own
constexpr int kValuesPerDay = 288;   // of each keyword, in a filled database
constexpr double kValue = 21.5;
constexpr int kPluginId = 1;
constexpr auto kDevice = "probes";
constexpr int kMessagesPerCommit = 100;  // as many as the plugin's adapter stores in one transaction

/// The server's own way into a new database, in which the keywords have the ids from 1 up, all of one plugin's device.
class CStore {
public:
  explicit CStore(const std::string& file, int keywordCount = kKeywordCount)
      : m_provider(boost::make_shared<database::common::CDataProvider>(
            boost::make_shared<database::sqlite::CSQLiteRequester>(file), /*acquisitionLifetimeInDays*/ 0)) {
    if (!m_provider->load())
      throw std::runtime_error("Cannot create " + file);
    m_provider->stopTimerTasks();

    for (int id = 1; id <= keywordCount; ++id) {
      const auto keyword =
          boost::make_shared<api::historization::CTemperature>(concat("probe", id), api::EKeywordAccessMode::kGet);
      keyword->set(kValue);
      m_ids.push_back(id);
      m_keywords.push_back(keyword);
    }
    m_layer = boost::make_shared<dataAccessLayer::CDataAccessLayer>(m_provider);
    const auto device = m_layer->getDeviceManager()->createDevice(kPluginId, kDevice, kDevice, "probe", "probe", {});
    m_layer->getKeywordManager()->addKeywords(device->id(), m_keywords);
    m_historizer = m_layer->getAcquisitionHistorizer();
  }

  void storeOne() {
    const auto index = m_turn++ % m_ids.size();
    m_historizer->saveData(m_ids[index], *m_keywords[index]);
  }

  void storeOneOfEach() { m_historizer->saveData(m_ids, m_keywords); }

  /// Each value a message of its own, received as a plugin sends it, of each keyword in turn.
  void storeMessages(int count) {
    auto plugin = boost::make_shared<database::entities::CPlugin>();
    plugin->id = kPluginId;
    pluginSystem::CVPluginApiImplementation api(nullptr, plugin, {}, nullptr, m_provider->getRecipientRequester(),
                                                *m_layer, nullptr);
    std::vector<std::string> messages;
    for (const auto& keyword : m_keywords) {
      plugin_IPC::toVirelo::msg message;
      auto& data = *message.mutable_historizedata();
      data.set_device(kDevice);
      auto& value = *data.add_value();
      auto& described = *value.mutable_historizable();
      described.set_name(keyword->getKeyword());
      described.mutable_capacity()->set_name(keyword->getCapacity().getName());
      described.mutable_capacity()->set_unit(keyword->getCapacity().getUnit());
      described.mutable_capacity()->set_type(keyword->getCapacity().getType().toString());
      described.set_accessmode(keyword->getAccessMode().toString());
      described.set_measure(keyword->getMeasureType().toString());
      value.set_formattedvalue(keyword->formatValue());
      messages.push_back(message.SerializeAsString());
    }
    for (int stored = 0; stored < count; stored += kMessagesPerCommit) {
      database::CTransaction transaction(*m_provider);
      for (int index = 0; index < kMessagesPerCommit; ++index) {
        plugin_IPC::toVirelo::msg message;
        message.ParseFromString(messages[m_turn++ % messages.size()]);
        pluginSystem::dispatch(message, api);
      }
      transaction.commit();
    }
  }

  database::IAcquisitionRequester& acquisitions() const { return *m_provider->getAcquisitionRequester(); }

  void readYesterday() {
    const boost::posix_time::ptime midnight(shared::currentTime::Provider().now().date());
    const auto values = m_provider->getAcquisitionRequester()->getKeywordData(
        m_ids[m_turn++ % kKeywordCount], midnight - boost::posix_time::hours(24), midnight, /*limit*/ 0);
    if (values.size() != kValuesPerDay)
      throw std::runtime_error(concat("Yesterday has ", values.size(), " values; did the run pass midnight?"));
  }

private:
  const boost::shared_ptr<database::IDataProvider> m_provider;
  boost::shared_ptr<dataAccessLayer::IDataAccessLayer> m_layer;
  boost::shared_ptr<dataAccessLayer::IAcquisitionHistorizer> m_historizer;
  std::vector<int> m_ids;
  api::historization::Historizables m_keywords;
  std::size_t m_turn = 0;
};

/// SQLite alone, on a database that a CStore has created, with the server's journal settings or the rollback journal.
class CBareSQLite {
public:
  explicit CBareSQLite(const std::string& file, bool withRollbackJournal = false, int keywordCount = kKeywordCount)
      : m_keywordCount(keywordCount) {
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    m_connection.reset(opened);
    check(result == SQLITE_OK);
    const auto* journal = withRollbackJournal ? "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL"
                                              : "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL";
    check(sqlite3_exec(m_connection.get(), journal, nullptr, nullptr, nullptr) == SQLITE_OK);
    m_begin = prepare("BEGIN");
    m_update = prepare("UPDATE Keyword SET lastAcquisitionDate = ?1, lastAcquisitionValue = ?3 WHERE id = ?2");
    m_insert = prepare("INSERT INTO Acquisition (date, keywordId, value) VALUES (?1, ?2, ?3)");
    m_commit = prepare("COMMIT");
  }

  void store(int count) {
    const auto date = shared::dateTime::toIsoString(shared::currentTime::Provider().now());
    run(m_begin.get());
    for (int index = 0; index < count; ++index) {
      const int keywordId = 1 + m_turn++ % m_keywordCount;
      for (auto* statement : {m_update.get(), m_insert.get()}) {
        sqlite3_bind_text(statement, 1, date.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(statement, 2, keywordId);
        sqlite3_bind_text(statement, 3, m_value.c_str(), -1, SQLITE_STATIC);
        run(statement);
      }
    }
    run(m_commit.get());
  }

  void execute(const std::string& sql) const {
    check(sqlite3_exec(m_connection.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  }

  /// Gives all keywords an even history up to last midnight, with its hourly summaries.
  void fill(int rowCount) {
    constexpr int kInterval = 86400 / kValuesPerDay;
    const int seconds = rowCount / kKeywordCount * kInterval;
    const auto timesEvery = [seconds](int step) {
      return concat("WITH RECURSIVE back(seconds) AS (SELECT ", seconds / step * step, " UNION ALL SELECT seconds - ",
                    step, " FROM back WHERE seconds > ", step,
                    "), times(date) AS (SELECT strftime('%Y%m%dT%H%M%S', 'now',",
                    " 'localtime', 'start of day', -seconds || ' seconds') FROM back) ");
    };
    const auto script =
        concat("PRAGMA cache_size = -65536;",  //
               timesEvery(kInterval), "INSERT INTO Acquisition SELECT date, id, '", m_value,
               "' FROM times CROSS JOIN Keyword;", timesEvery(3600),
               "INSERT INTO AcquisitionSummary SELECT 'Hour', date, id, 1, 1, 1, 1 FROM times CROSS JOIN Keyword;");
    check(sqlite3_exec(m_connection.get(), script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  }

private:
  struct Release {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Release>;

  void check(bool succeeded) const {
    if (!succeeded)
      throw std::runtime_error(sqlite3_errmsg(m_connection.get()));
  }

  Statement prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(m_connection.get(), sql, -1, &statement, nullptr) == SQLITE_OK);
    return Statement(statement);
  }

  void run(sqlite3_stmt* statement) const {
    check(sqlite3_step(statement) == SQLITE_DONE);
    sqlite3_reset(statement);
  }

  const int m_keywordCount;
  std::unique_ptr<sqlite3, Release> m_connection;
  Statement m_begin, m_update, m_insert, m_commit;
  const std::string m_value = concat(kValue);
  int m_turn = 0;
};

struct Contender {
  const char* name;
  std::function<void()> operation;
  std::vector<double> elapsed = {};
  std::vector<double> processor = {};
};

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

/// The contenders take short turns, so that whatever else the machine does hits them alike.
void compare(int operationsPerTurn, int itemsPerOperation, std::vector<Contender> contenders) {
  constexpr int kTurns = 41;
  const double itemsPerTurn = operationsPerTurn * itemsPerOperation;
  for (int turn = 0; turn < kTurns; ++turn) {
    for (auto& contender : contenders) {
      const auto start = std::chrono::steady_clock::now();
      const auto processorStart = std::clock();
      for (int operation = 0; operation < operationsPerTurn; ++operation)
        contender.operation();
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      contender.processor.push_back(static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC / itemsPerTurn);
      contender.elapsed.push_back(elapsed.count() / itemsPerTurn);
    }
  }
  for (const auto& contender : contenders)
    std::cout << contender.name << ' ' << median(contender.elapsed) << ' ' << median(contender.processor) << '\n';
}

void throughput(const std::string& folder) {
  CStore store(folder + "/virelo.db3");
  CStore{folder + "/bare.db3"};
  CBareSQLite bare(folder + "/bare.db3");
  compare(50, 1, {{"single", [&] { store.storeOne(); }}, {"bare.single", [&] { bare.store(1); }}});
  compare(10, kKeywordCount,
          {{"batch", [&] { store.storeOneOfEach(); }}, {"bare.batch", [&] { bare.store(kKeywordCount); }}});

  CStore large(folder + "/virelo.large.db3", kLargeMessage);
  CStore{folder + "/bare.large.db3", kLargeMessage};
  CBareSQLite bareLarge(folder + "/bare.large.db3", /*withRollbackJournal*/ false, kLargeMessage);
  compare(2, kLargeMessage,
          {{"large", [&] { large.storeOneOfEach(); }}, {"bare.large", [&] { bareLarge.store(kLargeMessage); }}});
}

void growth(const std::string& folder) {
  CStore small(folder + "/small.db3");
  CStore large(folder + "/large.db3");
  CBareSQLite(folder + "/small.db3").fill(50'000);
  CBareSQLite(folder + "/large.db3").fill(5'000'000);
  compare(50, 1, {{"large.store", [&] { large.storeOne(); }}, {"small.store", [&] { small.storeOne(); }}});
  compare(50, 1, {{"large.read", [&] { large.readYesterday(); }}, {"small.read", [&] { small.readYesterday(); }}});
}

/// The longest that a value stored every 10 ms waited while the work ran.
double longestWaitBeside(CStore& store, const std::function<void()>& work) {
  std::atomic<bool> isDone{false};
  std::chrono::steady_clock::duration longest{};
  std::thread writer([&] {
    while (!isDone) {
      const auto start = std::chrono::steady_clock::now();
      store.storeOne();
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  work();
  isDone = true;
  writer.join();
  return std::chrono::duration<double>(longest).count();
}

void purge(const std::string& folder) {
  constexpr int kRows = 1'000'000;
  constexpr int kRounds = 3;
  const boost::posix_time::ptime before(shared::currentTime::Provider().now().date() - boost::gregorian::days(1));
  const auto purgeAll = [&](CStore& store) {
    database::common::CSteps chunks(/*first*/ 1000, /*most*/ 100'000);
    std::optional<boost::posix_time::ptime> deletedUpTo;
    while (store.acquisitions().purgeAcquisitionsStep(
        before, chunks, deletedUpTo, database::common::CPurgeTask::kMostValuesPerStep, [] { return true; })) {
    }
  };
  std::vector<Contender> contenders{{"purge", {}}, {"bare.purge", {}}};
  for (int round = 0; round < kRounds; ++round) {
    const auto file = concat(folder, "/purge", round, ".db3"), bareFile = concat(folder, "/bare", round, ".db3");
    CStore store(file);
    CBareSQLite(file).fill(kRows);
    CStore{bareFile};
    CBareSQLite bareSQLite(bareFile);
    bareSQLite.fill(kRows);
    contenders[0].operation = [&] { purgeAll(store); };
    contenders[1].operation = [&] {
      bareSQLite.execute(concat("DELETE FROM Acquisition WHERE date < '", shared::dateTime::toIsoString(before), "'"));
    };
    for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
      auto& contender = contenders[(turn + round) % contenders.size()];
      const auto start = std::chrono::steady_clock::now();
      const auto processorStart = std::clock();
      contender.operation();
      contender.processor.push_back(static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC);
      contender.elapsed.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  for (const auto& contender : contenders)
    std::cout << contender.name << ' ' << median(contender.elapsed) << ' ' << median(contender.processor) << '\n';

  CStore store(folder + "/beside.db3");
  CBareSQLite(folder + "/beside.db3").fill(kRows);
  auto purgeTook = std::chrono::steady_clock::duration{};
  const double besidePurge = longestWaitBeside(store, [&] {
    const auto start = std::chrono::steady_clock::now();
    purgeAll(store);
    purgeTook = std::chrono::steady_clock::now() - start;
  });
  const double besideNothing = longestWaitBeside(store, [&] { std::this_thread::sleep_for(purgeTook); });
  std::cout << "purge.wait " << besidePurge << " 0\nalone.wait " << besideNothing << " 0\n";
}

void bare(const std::string& folder, int valuesPerCommit, int values, std::chrono::milliseconds pause,
          bool withRollbackJournal, bool isSchemaThere = false) {
  if (!isSchemaThere)
    CStore{folder + "/bare.db3"};
  CBareSQLite sqlite(folder + "/bare.db3", withRollbackJournal);
  std::chrono::duration<double> elapsed{};
  std::clock_t processor = 0;
  for (int stored = 0; stored < values; stored += valuesPerCommit) {
    std::this_thread::sleep_for(pause);
    const auto start = std::chrono::steady_clock::now();
    const auto processorStart = std::clock();
    sqlite.store(valuesPerCommit);
    processor += std::clock() - processorStart;
    elapsed += std::chrono::steady_clock::now() - start;
  }
  std::cout << "bare " << elapsed.count() / values << ' ' << static_cast<double>(processor) / CLOCKS_PER_SEC / values
            << '\n';
}

}  // namespace

int main(int argc, char** argv) try {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool isBare = arguments.size() >= 4 && arguments.size() <= 6 && arguments[0] == "bare";
  const bool isMessages = arguments.size() == 3 && arguments[0] == "messages";
  const bool isAlone = arguments.size() == 4 && arguments[0] == "alone";
  const bool isSchema = arguments.size() == 2 && arguments[0] == "schema";
  if (!isBare && !isMessages && !isAlone && !isSchema &&
      (arguments.size() != 2 || (arguments[0] != "throughput" && arguments[0] != "growth" && arguments[0] != "purge")))
    throw std::invalid_argument(
        "Usage: storageBenchmark throughput|growth|purge|schema <empty folder>\n"
        "       storageBenchmark bare <empty folder> <values per commit> <values> [milliseconds between commits] "
        "[rollback]\n"
        "       storageBenchmark messages <empty folder> <values>\n"
        "       storageBenchmark alone <folder> <values per commit> <values>");

  shared::CLog::logger().setLevel("error");
  shared::CServiceLocator::instance().push(boost::make_shared<notification::CNotificationCenter>());
  if (isAlone)
    bare(arguments[1], std::stoi(arguments[2]), std::stoi(arguments[3]), {}, false, /*isSchemaThere*/ true);
  else if (isSchema)
    CStore{arguments[1] + "/bare.db3"};
  else if (isMessages)
    CStore(arguments[1] + "/virelo.db3").storeMessages(std::stoi(arguments[2]));
  else if (isBare)
    bare(arguments[1], std::stoi(arguments[2]), std::stoi(arguments[3]),
         std::chrono::milliseconds(arguments.size() >= 5 ? std::stoi(arguments[4]) : 0),
         arguments.size() == 6 && arguments[5] == "rollback");
  else if (arguments[0] == "purge")
    purge(arguments[1]);
  else
    (arguments[0] == "growth" ? growth : throughput)(arguments[1]);
  return 0;
} catch (const std::exception& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
