#include "server/web/rest/service/Acquisition.h"

#include <algorithm>
#include <unordered_set>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/service/HistoryAnswer.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace web::rest::service {
namespace {

using database::entities::EAcquisitionSummaryType;
using shared::CDataContainer;

/// What a client can ask about one keyword. Reads the database only as far as needed, and the keyword's row once.
class CKeywordInfo {
public:
  CKeywordInfo(const database::IDataProvider& dataProvider, int keywordId, const std::vector<std::string>& labels)
      : m_dataProvider(dataProvider),
        m_keywordId(keywordId),
        m_valueAlone(std::none_of(labels.begin(), labels.end(),
                                  [](const auto& label) { return label == "exist" || label == "lastValueDate"; })) {}

  CDataContainer read(const std::string& label) {
    if (label == "exist")
      return CDataContainer::from(lastAcquisition() != nullptr);
    if (label == "lastValue" && m_valueAlone)
      return CDataContainer::from(m_dataProvider.getKeywordRequester()->getKeywordLastData(m_keywordId, false));
    if (label == "lastValue")
      return CDataContainer::from(lastAcquisition() ? lastAcquisition()->value() : std::string());
    if (label == "lastValueDate")
      return lastAcquisition() ? CDataContainer::from(lastAcquisition()->date()) : CDataContainer::from("");
    if (label == "friendlyName")
      return CDataContainer::from(keyword().friendlyName());
    if (label == "deviceId")
      return CDataContainer::from(keyword().deviceId());
    if (label == "pluginId")
      return CDataContainer::from(device()->pluginId());
    if (label == "capacity")
      return CDataContainer::from(keyword().capacityName());
    if (label == "accessMode")
      return CDataContainer::from(keyword().accessMode());
    if (label == "dataType")
      return CDataContainer::from(keyword().type());
    if (label == "unit")
      return CDataContainer::from(keyword().units());
    if (label == "typeInfo")
      return keyword().typeInfo();
    if (label == "measure")
      return CDataContainer::from(keyword().measure());
    if (label == "details")
      return keyword().details();
    throw shared::exception::CException("unknown info label");
  }

private:
  /// Null when there is no such keyword.
  const database::entities::CAcquisition* lastAcquisition() {
    if (!m_lastAcquisition)
      m_lastAcquisition = m_dataProvider.getKeywordRequester()->getKeywordLastAcquisition(m_keywordId, false);
    return m_lastAcquisition.get();
  }

  const database::entities::CKeyword& keyword() {
    if (!m_keyword)
      m_keyword = m_dataProvider.getKeywordRequester()->getKeyword(m_keywordId);
    return *m_keyword;
  }

  boost::shared_ptr<database::entities::CDevice> device() {
    return m_dataProvider.getDeviceRequester()->getDevice(keyword().deviceId(), /*blacklistedIncluded*/ false);
  }

  const database::IDataProvider& m_dataProvider;
  const int m_keywordId;
  const bool m_valueAlone;  // nothing else of the last acquisition is asked for: it is read without its record
  boost::shared_ptr<database::entities::CAcquisition> m_lastAcquisition;
  boost::shared_ptr<database::entities::CKeyword> m_keyword;
};

std::vector<std::string> labelsOf(const CDataContainer& request) {
  return request.getWithDefault("info", std::vector<std::string>());
}

/// Not-a-date-time, which is no bound, when the URL ends before that word.
boost::posix_time::ptime boundAt(const Words& words, std::size_t index) {
  return index < words.size() ? toDate(words[index]) : boost::posix_time::ptime();
}

}  // namespace

CAcquisition::CAcquisition(boost::shared_ptr<database::IDataProvider> dataProvider)
    : m_dataProvider(std::move(dataProvider)) {}

void CAcquisition::configureDispatcher(CRestDispatcher& dispatcher) {
  constexpr auto kReadFailed = "unknown exception in retrieving one acquisition";
  constexpr auto kHistoryFailed = "unknown exception in reading device data";
  constexpr std::pair<const char*, EAcquisitionSummaryType::Value> kPeriods[] = {
      {"hour", EAcquisitionSummaryType::kHour},
      {"day", EAcquisitionSummaryType::kDay},
      {"month", EAcquisitionSummaryType::kMonth},
      {"year", EAcquisitionSummaryType::kYear}};

  Routes routes(dispatcher, *this, "acquisition");
  routes.put("keyword/lastdata", &CAcquisition::getKeywordListLastValue, kReadFailed);
  routes.put("keyword/info", &CAcquisition::getKeywordListInfo, kReadFailed);
  routes.put("keyword/*/info", &CAcquisition::getKeywordInfo, kReadFailed);
  routes.get("keyword/*/lastdata", &CAcquisition::getKeywordLastValue, kReadFailed);

  for (const std::string bounds : {"", "/*", "/*/*"}) {
    routes.get("keyword/*" + bounds, &CAcquisition::getKeywordAcquisitions, kHistoryFailed);
    for (const auto& [period, type] : kPeriods) {
      const auto getSummaries = [type = type](const CAcquisition& service, const Words& words) {
        return service.getKeywordSummaries(words, type);
      };
      routes.get("keyword/*/" + (period + bounds), getSummaries,
                 (kHistoryFailed + std::string(" by ") + period).c_str());
    }
  }
}

Answer CAcquisition::getKeywordLastValue(const Words& words) const {
  return generateSuccess(readKeywordInfo(toId(words[2]), {"lastValue"}));
}

Answer CAcquisition::getKeywordListLastValue(const Words&, const std::string& body) const {
  return answerKeywordsInfo(CDataContainer(body).get<std::vector<int>>("keywords"), {"lastValue"});
}

Answer CAcquisition::getKeywordInfo(const Words& words, const std::string& body) const {
  const auto keywordId = toId(words[2]);
  return answerKeywordsInfo({keywordId}, labelsOf(CDataContainer(body)));
}

Answer CAcquisition::getKeywordListInfo(const Words&, const std::string& body) const {
  const CDataContainer request(body);
  VIRELO_LOG(debug) << "Keyword info request : " << shared::requestExcerpt(body);
  if (!request.containsChildArray("keywords"))
    return generateError("invalid parameter. Can not retrieve keywords in request content");

  auto keywordIds = request.get<std::vector<int>>("keywords");
  std::sort(keywordIds.begin(), keywordIds.end());
  keywordIds.erase(std::unique(keywordIds.begin(), keywordIds.end()), keywordIds.end());
  return answerKeywordsInfo(keywordIds, labelsOf(request));
}

// A history has no limit, and as a tree it would take many times the memory of its text: the answer is sent as the
// history is read.
Answer CAcquisition::getKeywordAcquisitions(const Words& words) const {
  const auto keywordId = toId(words[2]);
  const auto from = boundAt(words, 3);
  const auto to = boundAt(words, 4);
  return historyAnswer(m_dataProvider->getAcquisitionRequester(), keywordId, from, to);
}

Answer CAcquisition::getKeywordSummaries(const Words& words, const EAcquisitionSummaryType& type) const {
  const auto keywordId = toId(words[2]);
  const auto from = boundAt(words, 4);
  const auto to = boundAt(words, 5);
  return boost::make_shared<CStringContainer>(
      m_dataProvider->getAcquisitionRequester()->getSummariesAsText(keywordId, type, from, to));
}

CDataContainer CAcquisition::readKeywordInfo(int keywordId, const std::vector<std::string>& labels) const {
  CKeywordInfo info(*m_dataProvider, keywordId, labels);
  CDataContainer result;
  for (const auto& label : labels) {
    try {
      result.set(label, info.read(label));
    } catch (const database::CDatabaseException&) {
      throw;  // only what is not there is left out, not what could not be read
    } catch (const std::exception& exception) {
      // A line for each label that a request names would let it write as much as it likes.
      VIRELO_LOG(debug) << "readKeywordInfo, can not get requested keyword " << keywordId << " info \""
                        << shared::requestExcerpt(label)
                        << "\", ignored : " << shared::requestExcerpt(exception.what());
    }
  }
  return result;
}

// An id named again keeps its first place. The answer is written as text: set one by one, each member would first be
// looked for among all the others, which for a long list takes minutes, and as a tree the answer would take many times
// the memory of its text.
Answer CAcquisition::answerKeywordsInfo(const std::vector<int>& keywordIds,
                                        const std::vector<std::string>& labels) const {
  std::unordered_set<int> named;
  std::string text = R"({"result":true,"message":"","data":{)";
  const char* separator = "";
  for (const auto keywordId : keywordIds) {
    if (!named.insert(keywordId).second)
      continue;
    text.append(std::exchange(separator, ",")).append("\"").append(std::to_string(keywordId)).append("\":");
    text.append(readKeywordInfo(keywordId, labels).serialize());
  }
  text.append("}}");
  return boost::make_shared<CStringContainer>(std::move(text));
}

}  // namespace web::rest::service
