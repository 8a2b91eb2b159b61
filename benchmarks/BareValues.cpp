// Times the values that plugins store on PostgreSQL as the bare library would store them, as the yardstick of the
// server's:
//
//   bareValues <connection string> <keyword ids, separated by commas> <values> <values a transaction> [joined]
//
// For each keyword, a thread with a connection of its own stores
// `values` values in transactions of that many: BEGIN, then for each value the keyword's last value and the value's
// row, one statement and one round trip each, and COMMIT. With "joined", a value's two writes are one statement, the
// update in the WITH of the insert, prepared once on the connection, as the server sends them. The output is the
// elapsed seconds of them all.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

void check(PGconn* connection, PGresult* answer) {
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(answer, PQclear);
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    throw std::runtime_error(PQerrorMessage(connection));
}

void run(PGconn* connection, const std::string& sql, std::vector<const char*> parameters = {}) {
  check(connection, PQexecParams(connection, sql.c_str(), static_cast<int>(parameters.size()), nullptr,
                                 parameters.data(), nullptr, nullptr, 0));
}

void store(PGconn* connection, int keywordId, int values, int perTransaction, bool isJoined) {
  const auto keyword = std::to_string(keywordId);
  const auto lastValue =
      "UPDATE Keyword SET lastAcquisitionDate = $1, lastAcquisitionValue = $2 WHERE id = " + keyword +
      " AND blacklist = 0";
  const auto row =
      "INSERT INTO Acquisition (date, keywordId, value) VALUES ($1, " + keyword +
      ", $2) ON CONFLICT (date, keywordId) DO UPDATE SET date=excluded.date, keywordId=excluded.keywordId, "
      "value=excluded.value";
  const auto joined =
      "WITH taken AS (" + lastValue +
      " RETURNING id, lastAcquisitionDate, lastAcquisitionValue) INSERT INTO Acquisition (date, keywordId, value) "
      "SELECT lastAcquisitionDate, id, lastAcquisitionValue FROM taken ON CONFLICT (date, keywordId) DO UPDATE SET "
      "date=excluded.date, keywordId=excluded.keywordId, value=excluded.value";
  if (isJoined)
    check(connection, PQprepare(connection, "joined", joined.c_str(), 2, nullptr));
  char date[32];
  for (int value = 1; value <= values;) {
    run(connection, "BEGIN");
    for (int taken = 0; taken < perTransaction && value <= values; ++taken, ++value) {
      std::snprintf(date, sizeof date, "20300101T%06d.%06d", value / 1'000'000, value % 1'000'000);
      const auto text = std::to_string(value);
      if (isJoined) {
        const char* parameters[] = {date, text.c_str()};
        check(connection, PQexecPrepared(connection, "joined", 2, parameters, nullptr, nullptr, 0));
      } else {
        run(connection, lastValue, {date, text.c_str()});
        run(connection, row, {date, text.c_str()});
      }
    }
    run(connection, "COMMIT");
  }
}

}  // namespace

int main(int argc, char** argv) try {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() != 4 && !(arguments.size() == 5 && arguments[4] == "joined"))
    throw std::invalid_argument(
        "Usage: bareValues <connection string> <keyword ids, separated by commas> <values> <values a transaction> "
        "[joined]");
  const bool isJoined = arguments.size() == 5;
  std::vector<int> keywords;
  for (std::size_t start = 0; start < arguments[1].size();) {
    const auto end = std::min(arguments[1].find(',', start), arguments[1].size());
    keywords.push_back(std::stoi(arguments[1].substr(start, end - start)));
    start = end + 1;
  }
  const int connections = static_cast<int>(keywords.size());
  const int values = std::stoi(arguments[2]), perTransaction = std::stoi(arguments[3]);

  std::vector<Connection> opened;
  for (int index = 0; index < connections; ++index) {
    opened.emplace_back(PQconnectdb(arguments[0].c_str()), PQfinish);
    if (PQstatus(opened.back().get()) != CONNECTION_OK)
      throw std::runtime_error(PQerrorMessage(opened.back().get()));
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::vector<std::string> failures(connections);
  for (int index = 0; index < connections; ++index) {
    threads.emplace_back([&, index] {
      try {
        store(opened[index].get(), keywords[index], values, perTransaction, isJoined);
      } catch (const std::exception& error) {
        failures[index] = error.what();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  for (const auto& failure : failures) {
    if (!failure.empty())
      throw std::runtime_error(failure);
  }
  std::cout << elapsed.count() << '\n';
  return 0;
} catch (const std::exception& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
