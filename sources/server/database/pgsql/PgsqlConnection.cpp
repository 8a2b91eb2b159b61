#include "server/database/pgsql/PgsqlConnection.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "server/database/DatabaseException.h"
#include "server/database/pgsql/PgsqlSqlState.h"
#include "shared/DataContainer.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::pgsql {
namespace {

// libpq takes a text up to its first null character, and would cut it short.
constexpr auto kNullCharacter = "PostgreSQL cannot store a text that holds a null character";

// libpq would print these on the console, past the log.
void logNotice(void* library, const PGresult* notice) {
  const auto field = [&](int code) {
    const char* text = static_cast<const CPgsqlLibrary*>(library)->PQresultErrorField(notice, code);
    return std::string(text ? text : "");
  };
  const auto severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
  const auto text = "PostgreSQL : " + field(PG_DIAG_MESSAGE_PRIMARY);
  if (severity == "WARNING")
    VIRELO_LOG(warning) << text;
  else if (severity == "NOTICE")
    VIRELO_LOG(notice) << text;
  else if (severity == "INFO")
    VIRELO_LOG(information) << text;
  else
    VIRELO_LOG(debug) << text;
}

}  // namespace

CPgsqlConnection::CPgsqlConnection(boost::shared_ptr<const CPgsqlLibrary> library, const std::string& connectionString)
    : m_library(std::move(library)), m_handle(m_library->PQconnectdb(connectionString.c_str()), m_library->PQfinish) {
  // The library lives as long as the connection, which holds it.
  m_library->PQsetNoticeReceiver(m_handle.get(), logNotice, const_cast<CPgsqlLibrary*>(m_library.get()));
}

bool CPgsqlConnection::wasClosedByServer() const {
  pollfd socket{m_library->PQsocket(m_handle.get()), POLLRDHUP, 0};
  return poll(&socket, 1, 0) > 0;
}

std::string CPgsqlConnection::errorMessage() const {
  const char* message = m_library->PQerrorMessage(m_handle.get());
  return {message, std::strcspn(message, "\n")};
}

CPgsqlResultHandler CPgsqlConnection::executeQuery(const common::CSqlExpression& sql) {
  VIRELO_LOG(debug) << "[REQUEST] executeQuery - " << sql.forLog();
  auto result = send(sql);
  return result.succeeded() ? std::move(result) : checked(std::move(result), sql.forLog());
}

std::vector<const char*> CPgsqlConnection::valuesOf(const common::CSqlExpression& sql,
                                                    std::vector<std::string>& integers) {
  const auto& parameters = sql.parameters();
  integers.reserve(parameters.size());  // so that the texts stay where they are
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& value : parameters) {
    if (!value.isText) {
      values.push_back(integers.emplace_back(std::to_string(value.integer)).c_str());
      continue;
    }
    if (value.text().find('\0') != std::string::npos)
      throw CDatabaseException(kNullCharacter);
    values.push_back(value.text().c_str());
  }
  return values;
}

CPgsqlResultHandler CPgsqlConnection::executePrepared(const common::CSqlExpression& sql) {
  VIRELO_LOG(debug) << "[REQUEST] executeQuery - " << sql.forLog();
  std::vector<std::string> integers;
  const auto values = valuesOf(sql, integers);
  const int count = static_cast<int>(values.size());

  const auto& name = prepare(sql, count);
  CPgsqlResultHandler result(
      m_library, m_library->PQexecPrepared(m_handle.get(), name.c_str(), count, values.data(), nullptr, nullptr, 0));
  return result.succeeded() ? std::move(result) : checked(std::move(result), sql.forLog());
}

// The server keeps a prepared statement for as long as the connection lasts, through rollbacks too: the one used least
// recently goes when there are too many, before the next is prepared, so that a failure to end it leaves the list as
// the server has it.
const std::string& CPgsqlConnection::prepare(const common::CSqlExpression& sql, int parameterCount) {
  const auto known = std::find_if(m_prepared.rbegin(), m_prepared.rend(),
                                  [&](const auto& prepared) { return prepared.first == sql.text(); });
  if (known != m_prepared.rend()) {
    std::rotate(std::prev(known.base()), known.base(), m_prepared.end());
    return m_prepared.back().second;
  }

  if (m_prepared.size() == kMostPreparedStatements) {
    const auto deallocate = "DEALLOCATE " + m_prepared.front().second;
    checked({m_library, m_library->PQexec(m_handle.get(), deallocate.c_str())}, deallocate);
    m_prepared.erase(m_prepared.begin());
  }
  int number = 0;
  const auto text = sql.render([&number](const auto&) { return "$" + std::to_string(++number); });
  auto name = "bound" + std::to_string(++m_preparedCount);
  // The types of the parameters are those of their places, as for a statement that is not kept.
  checked({m_library, m_library->PQprepare(m_handle.get(), name.c_str(), text.c_str(), parameterCount, nullptr)},
          sql.forLog());
  return m_prepared.emplace_back(sql.text(), std::move(name)).second;
}

CPgsqlResultHandler CPgsqlConnection::executeStatements(const char* statements) {
  VIRELO_LOG(debug) << "[REQUEST] executeQuery - " << statements;
  CPgsqlResultHandler result(m_library, m_library->PQexec(m_handle.get(), statements));
  return result.succeeded() ? std::move(result) : checked(std::move(result), statements);
}

CPgsqlResultHandler CPgsqlConnection::checked(CPgsqlResultHandler result, const std::string& forLog) {
  if (result.succeeded())
    return result;
  const auto message = errorMessage();
  VIRELO_LOG(error) << "Query failed : result code =" << result.status() << "\nQuery: " << forLog
                    << "\nError : " << message;
  if (const auto* state = CPgsqlSqlState::fromCode(result.sqlState())) {
    if (state->getClass() == ESqlErrorClass::kConnectionException)
      m_hadConnectionException = true;
    else
      VIRELO_LOG(information) << "SQL ERROR " << state->getName() << " [" << state->getCode() << "]";
    if (state->getClass() == ESqlErrorClass::kIntegrityConstraintViolation)
      throw CDatabaseException(message, CDatabaseException::kConstraintViolation);
    if (const auto code = state->getCode(); code == "40P01" || code == "40001")
      throw CDatabaseException(message, CDatabaseException::kConflict);
  }
  throw CDatabaseException(message);
}

void CPgsqlConnection::describe(shared::CDataContainer& information) const {
  auto* handle = m_handle.get();
  // From 10 on a version is major * 10000 + minor; before, it had three numbers of two digits each.
  const int version = m_library->PQserverVersion(handle);
  information.set("version", version >= 100000
                                 ? shared::concat(version / 10000, '.', version % 10000)
                                 : shared::concat(version / 10000, '.', version / 100 % 100, '.', version % 100));
  information.set("host", m_library->PQhost(handle));
  information.set("port", m_library->PQport(handle));
  information.set("name", m_library->PQdb(handle));
  information.set("user", m_library->PQuser(handle));
  information.set("secured", m_library->PQgetssl(handle) != nullptr);
}

// Integers go into the text, where they have a type; a text parameter takes the type of its place, as a literal does.
std::string CPgsqlConnection::render(const common::CSqlExpression& sql, std::vector<const char*>& texts) {
  return sql.render([&texts](const common::CSqlExpression::Parameter& value) {
    if (!value.isText)
      return std::to_string(value.integer);
    if (value.text().find('\0') != std::string::npos)
      throw CDatabaseException(kNullCharacter);
    texts.push_back(value.text().c_str());
    return "$" + std::to_string(texts.size());
  });
}

CPgsqlResultHandler CPgsqlConnection::send(const common::CSqlExpression& sql) {
  std::vector<const char*> texts;
  const auto text = render(sql, texts);
  return {m_library, m_library->PQexecParams(m_handle.get(), text.c_str(), static_cast<int>(texts.size()), nullptr,
                                             texts.data(), nullptr, nullptr, 0)};
}

namespace {

/// The rows of a select in single-row mode: each step takes the connection's next result, which holds one row.
class CRowByRow final : public common::IResultHandler {
public:
  using Next = std::function<CPgsqlResultHandler()>;
  using Check = std::function<void(CPgsqlResultHandler)>;

  // The first result is taken at once, for the names of the columns, which an empty result has too.
  CRowByRow(Next next, Check check) : m_next(std::move(next)), m_check(std::move(check)), m_row(take()) {}

  int getColumnCount() const override { return m_row.getColumnCount(); }
  std::string getColumnName(int column) const override { return m_row.getColumnName(column); }
  bool nextStep() override {
    if (!std::exchange(m_isFirst, false) && !m_isOver)
      m_row = take();
    return !m_isOver && m_row.nextStep();
  }

  bool isValueNull(int column) const override { return m_row.isValueNull(column); }
  std::string extractValueAsString(int column) const override { return m_row.extractValueAsString(column); }
  std::string_view extractValueAsText(int column) const override { return m_row.extractValueAsText(column); }
  std::optional<std::string_view> extractValueAsStoredText(int column) const override {
    return m_row.extractValueAsStoredText(column);
  }
  int extractValueAsInt(int column) const override { return m_row.extractValueAsInt(column); }
  std::optional<int> extractValueAsIntUnlessNull(int column) const override {
    return m_row.extractValueAsIntUnlessNull(column);
  }
  double extractValueAsDouble(int column) const override { return m_row.extractValueAsDouble(column); }
  bool extractValueAsBool(int column) const override { return m_row.extractValueAsBool(column); }
  const void* extractValueAsBlob(int column) const override { return m_row.extractValueAsBlob(column); }

private:
  // The last result, of no row, ends the rows; a failure throws.
  CPgsqlResultHandler take() {
    auto result = m_next();
    if (result.isNone() || !result.succeeded()) {
      m_isOver = true;
      m_check(std::move(result));
    }
    m_isOver = result.status() != PGRES_SINGLE_TUPLE;
    return result;
  }

  const Next m_next;
  const Check m_check;
  bool m_isFirst = true;
  bool m_isOver = false;
  CPgsqlResultHandler m_row;
};

}  // namespace

bool CPgsqlConnection::adaptRowByRow(const common::CSqlExpression& sql,
                                     const std::function<bool(common::IResultHandler&)>& adapt) {
  VIRELO_LOG(debug) << "[REQUEST] executeQuery - " << sql.forLog();
  std::vector<std::string> integers;
  const auto values = valuesOf(sql, integers);
  const int count = static_cast<int>(values.size());
  const auto& name = prepare(sql, count);
  auto* handle = m_handle.get();
  if (m_library->PQsendQueryPrepared(handle, name.c_str(), count, values.data(), nullptr, nullptr, 0) == 0)
    checked({m_library, nullptr}, sql.forLog());
  m_library->PQsetSingleRowMode(handle);
  // Whatever happens, the connection takes no other statement until its results are all read.
  const auto drain = [this, handle] {
    while (PGresult* result = m_library->PQgetResult(handle))
      m_library->PQclear(result);
  };
  try {
    CRowByRow rows(
        [this, handle]() -> CPgsqlResultHandler {
          return {m_library, m_library->PQgetResult(handle)};
        },
        [this, &sql, &drain](CPgsqlResultHandler failed) {
          drain();
          checked(std::move(failed), sql.forLog());
        });
    const bool isAdapted = adapt(rows);
    drain();
    return isAdapted;
  } catch (...) {
    drain();
    throw;
  }
}

bool CPgsqlConnection::adaptInTurn(const std::vector<common::CSqlExpression>& selects,
                                   const std::function<bool(common::IResultHandler&)>& adapt) {
  VIRELO_LOG(debug) << "[REQUEST] executeQuery, " << selects.size() << " times - " << selects.front().forLog();
  std::vector<std::vector<std::string>> integers(selects.size());
  std::vector<std::vector<const char*>> values;
  values.reserve(selects.size());
  for (std::size_t index = 0; index < selects.size(); ++index)
    values.push_back(valuesOf(selects[index], integers[index]));
  const int count = static_cast<int>(values.front().size());
  const auto name = prepare(selects.front(), count);
  auto* handle = m_handle.get();
  if (m_library->PQenterPipelineMode(handle) == 0)
    checked({m_library, nullptr}, selects.front().forLog());
  // Until the sync point has gone, what was sent may still wait in the library: a connection that fails to send is
  // dropped rather than read.
  bool isSent = false;
  const auto sent = [&](int succeeded) {
    if (succeeded == 0) {
      m_hadConnectionException = true;
      checked({m_library, nullptr}, selects.front().forLog());
    }
  };
  try {
    for (const auto& value : values)
      sent(m_library->PQsendQueryPrepared(handle, name.c_str(), count, value.data(), nullptr, nullptr, 0));
    sent(m_library->PQpipelineSync(handle));
    isSent = true;
    bool isAdapted = true;
    for (std::size_t index = 0; index < selects.size() && isAdapted; ++index) {
      CPgsqlResultHandler result(m_library, m_library->PQgetResult(handle));
      if (!result.succeeded())
        checked(std::move(result), selects[index].forLog());
      isAdapted = adapt(result);
      m_library->PQclear(m_library->PQgetResult(handle));  // the null that ends the select's results
    }
    endPipeline();
    return isAdapted;
  } catch (...) {
    if (isSent)
      endPipeline();
    throw;
  }
}

void CPgsqlConnection::endPipeline() {
  auto* handle = m_handle.get();
  // Each select's results end with a null, and the statements sent together with their sync point. Two nulls in a row
  // tell that nothing more is awaited, as on a lost connection.
  for (bool wasNull = false;;) {
    PGresult* result = m_library->PQgetResult(handle);
    if (!result) {
      if (std::exchange(wasNull, true) || m_library->PQstatus(handle) != CONNECTION_OK)
        break;
      continue;
    }
    wasNull = false;
    const bool isEnd = m_library->PQresultStatus(result) == PGRES_PIPELINE_SYNC;
    m_library->PQclear(result);
    if (isEnd)
      break;
  }
  if (m_library->PQexitPipelineMode(handle) == 0)
    m_hadConnectionException = true;
}

}  // namespace database::pgsql
