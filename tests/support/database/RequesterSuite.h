/*
 * Gives the requesters' tests a common base that runs on both engines, with helpers that store
 * records and reduce results to ids or short texts. The suite reaches the database through its
 * provider's requesters, so the data of a test is made by the same interfaces that it checks.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"
#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"
#include "support/Expectations.h"
#include "support/database/TestDatabase.h"

namespace database {

using shared::exception::CEmptyResult;
using shared::exception::CInvalidParameter;
using shared::plugin::vPluginApi::EHistoryDepth;
using shared::plugin::vPluginApi::EKeywordAccessMode;
using shared::plugin::vPluginApi::EKeywordDataType;
using testing::ElementsAre;
using testing::IsEmpty;
using SummaryType = entities::EAcquisitionSummaryType;

// Quotes of both kinds, a non-ASCII letter, a backslash, placeholder signs, LIKE wildcards and the
// start of an SQL comment. Pasted into a statement it would change the statement; as a bound value
// it is plain text.
inline const std::string kHostile = R"(it's "é" \' ?$1 %_'); DROP TABLE Device; --)";

inline boost::posix_time::ptime at(const std::string& isoTime) {
  return shared::dateTime::fromIsoString(isoTime);
}

inline shared::CDataContainer holding(const std::string& text) {
  shared::CDataContainer container;
  container.set("text", text);
  return container;
}

// Keeps the order of the records, so a test can check the sorting as well.
template <typename Records>
std::vector<int> idsOf(const Records& records) {
  std::vector<int> ids;
  for (const auto& record : records)
    ids.push_back(record->id());
  return ids;
}

/// Those of a list's JSON records.
inline std::vector<int> idsOf(const JsonPages& pages) {
  // The pages are parsed as one text. For JsonPages this overload is preferred to the template
  // above.
  std::vector<int> ids;
  for (const auto& record : shared::CDataContainer(wholeList(pages)).get<std::vector<shared::CDataContainer>>(""))
    ids.push_back(record.get<int>("id"));
  return ids;
}

// A call that throws nothing yields "<nothing thrown>" and fails the comparison, and the remaining
// cases still run. An exception of another type leaves the loop.
template <typename Exception>
void expectFailures(const std::vector<std::pair<std::function<void()>, std::string>>& cases) {
  for (const auto& [call, message] : cases)
    EXPECT_EQ(support::messageOf<Exception>(call), message);
}

/// For the tests that need keywords, and values of them.
class CRequesterSuite : public support::COnBothEngines {
protected:
  /// Numeric, of the device 1, unless `adjust` says otherwise.
  int addKeyword(const std::string& name, const std::function<void(entities::CKeyword&)>& adjust = {}) {
    entities::CKeyword keyword;
    keyword.deviceId = 1;
    keyword.name = name;
    keyword.type = EKeywordDataType::kNumeric;
    // An empty function must not be called: it would throw. Running after the defaults lets it
    // override them.
    if (adjust)
      adjust(keyword);
    m_keywords.addKeyword(keyword);
    // The device is read from the record, so `adjust` may change it, but the name is the argument:
    // `adjust` must leave that alone.
    return m_keywords.getKeyword(keyword.deviceId(), name)->id();
  }

  void store(int keywordId, const std::vector<std::pair<std::string, std::string>>& datesAndValues) {
    for (const auto& [date, value] : datesAndValues)
      m_acquisitions.saveData(keywordId, value, at(date));
  }

  /// Each as "Hour 20240105T100000 avg min max count", by type and date.
  std::vector<std::string> summariesOf(int keywordId) const {
    std::vector<std::string> lines;
    // The lines come in the order of getAllValues; a type without summaries adds none.
    for (const int type : SummaryType().getAllValues()) {
      for (const auto& summary : m_acquisitions.getSummaries(keywordId, SummaryType(type), {}, {})) {
        // The values are texts; as numbers, "21.50" and "21.5" give the same line, whichever way
        // an engine writes them.
        lines.push_back(shared::concat(summary->type(), " ", shared::dateTime::toIsoString(summary->date()), " ",
                                       std::stod(summary->avg()), " ", std::stod(summary->min()), " ",
                                       std::stod(summary->max()), " ", summary->count()));
      }
    }
    return lines;
  }

  // Must stay above the two requesters, which are initialised from it in the order of declaration.
  IDataProvider& m_provider = *m_database.provider();
  IKeywordRequester& m_keywords = *m_provider.getKeywordRequester();
  IAcquisitionRequester& m_acquisitions = *m_provider.getAcquisitionRequester();
};

}  // namespace database
