#include "server/web/rest/service/Acquisition.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/common/requesters/Slices.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/service/HistoryAnswer.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/exception/Exception.h"

namespace web::rest::service {
namespace {

using database::entities::EAcquisitionSummaryType;
using shared::CDataContainer;

// Bounds the ids of the statements of one slice of the answer, and what of the rows is held at a time.
constexpr std::size_t kKeywordsPerSlice = 500;

bool names(const std::vector<std::string>& labels, std::initializer_list<std::string_view> wanted) {
  return std::any_of(labels.begin(), labels.end(),
                     [&](const auto& label) { return std::find(wanted.begin(), wanted.end(), label) != wanted.end(); });
}

void appendValue(std::string& json, bool value) {
  json.append(value ? "true" : "false");
}

void appendValue(std::string& json, int value) {
  json.append(std::to_string(value));
}

void appendValue(std::string& json, const std::string& value) {
  CDataContainer::appendJson(json, value);
}

void appendValue(std::string& json, const CDataContainer& value) {
  json.append(value.serialize());
}

template <typename Record, typename Key>
std::unordered_map<int, boost::shared_ptr<Record>> byId(std::vector<boost::shared_ptr<Record>> records, Key key) {
  std::unordered_map<int, boost::shared_ptr<Record>> found;
  for (auto& record : records)
    found.emplace(((*record).*key)(), std::move(record));
  return found;
}

/// What a client can ask about a few hundred keywords. The rows that the labels need are read for all of them at once,
/// each kind in one statement, and only those.
class CKeywordsInfo {
public:
  CKeywordsInfo(const database::IDataProvider& dataProvider, const std::vector<int>& keywordIds,
                const std::vector<std::string>& labels) {
    const auto keywords = dataProvider.getKeywordRequester();
    m_valueAlone = !names(labels, {"exist", "lastValueDate"});
    if (m_valueAlone && names(labels, {"lastValue"})) {
      for (auto& last : keywords->getKeywordListLastData(keywordIds))
        m_lastValues.emplace(last.get<0>(), std::move(last.get<1>()));
    }
    if (!m_valueAlone)
      m_lastAcquisitions = byId(keywords->getKeywordsLastAcquisition(keywordIds), &CAcquisitionRecord::keywordId);
    if (names(labels, {"friendlyName", "deviceId", "pluginId", "capacity", "accessMode", "dataType", "unit", "typeInfo",
                       "measure", "details"}))
      m_keywords = byId(keywords->getKeywordsById(keywordIds), &CKeyword::id);
    if (names(labels, {"pluginId"})) {
      std::set<int> deviceIds;
      for (const auto& [id, keyword] : m_keywords)
        deviceIds.insert(keyword->deviceId());
      for (auto& device : dataProvider.getDeviceRequester()->getDevices(deviceIds)) {
        if (!device->blacklist())
          m_devices.emplace(device->id(), std::move(device));
      }
    }
  }

  /// Appends the label's JSON value. Throws for a label that is unknown, or that the keyword or its device cannot
  /// tell, and then appends nothing.
  void append(int keywordId, const std::string& label, std::string& json) const {
    if (label == "exist")
      return appendValue(json, lastAcquisition(keywordId) != nullptr);
    if (label == "lastValue" && m_valueAlone) {
      const auto last = m_lastValues.find(keywordId);
      return appendValue(json, last == m_lastValues.end() ? std::string() : last->second);
    }
    if (label == "lastValue") {
      const auto* last = lastAcquisition(keywordId);
      return appendValue(json, last ? last->value() : std::string());
    }
    if (label == "lastValueDate") {
      const auto* last = lastAcquisition(keywordId);
      return appendValue(json, last ? shared::dateTime::toIsoString(last->date()) : std::string());
    }
    if (label == "friendlyName")
      return appendValue(json, keyword(keywordId).friendlyName());
    if (label == "deviceId")
      return appendValue(json, keyword(keywordId).deviceId());
    if (label == "pluginId")
      return appendValue(json, device(keyword(keywordId).deviceId()).pluginId());
    if (label == "capacity")
      return appendValue(json, keyword(keywordId).capacityName());
    if (label == "accessMode")
      return appendValue(json, keyword(keywordId).accessMode().toString());
    if (label == "dataType")
      return appendValue(json, keyword(keywordId).type().toString());
    if (label == "unit")
      return appendValue(json, keyword(keywordId).units());
    if (label == "typeInfo")
      return appendValue(json, keyword(keywordId).typeInfo());
    if (label == "measure")
      return appendValue(json, keyword(keywordId).measure().toString());
    if (label == "details")
      return appendValue(json, keyword(keywordId).details());
    throw shared::exception::CException("unknown info label");
  }

private:
  using CAcquisitionRecord = database::entities::CAcquisition;
  using CKeyword = database::entities::CKeyword;

  /// Null when there is no such keyword.
  const CAcquisitionRecord* lastAcquisition(int keywordId) const {
    const auto last = m_lastAcquisitions.find(keywordId);
    return last == m_lastAcquisitions.end() ? nullptr : last->second.get();
  }

  const CKeyword& keyword(int keywordId) const {
    const auto keyword = m_keywords.find(keywordId);
    if (keyword == m_keywords.end())
      throw shared::exception::CEmptyResult(shared::concat("Keyword id ", keywordId, " not found in database"));
    return *keyword->second;
  }

  /// Not one on the blacklist.
  const database::entities::CDevice& device(int deviceId) const {
    const auto device = m_devices.find(deviceId);
    if (device == m_devices.end())
      throw shared::exception::CEmptyResult(shared::concat("Cannot retrieve Device Id=", deviceId, " in database"));
    return *device->second;
  }

  bool m_valueAlone;  // nothing else of the last acquisition is asked for: it is read without its record
  std::unordered_map<int, std::string> m_lastValues;
  std::unordered_map<int, boost::shared_ptr<CAcquisitionRecord>> m_lastAcquisitions;
  std::unordered_map<int, boost::shared_ptr<CKeyword>> m_keywords;
  std::unordered_map<int, boost::shared_ptr<database::entities::CDevice>> m_devices;
};

/// Appends an object with a member for each label, as a container would serialize it with each set in turn. A label
/// that is unknown or can't be read is logged and left out.
void appendKeywordInfo(const CKeywordsInfo& info, int keywordId, const std::vector<std::string>& labels,
                       std::string& json) {
  json.push_back('{');
  const auto start = json.size();
  for (std::size_t index = 0; index < labels.size(); ++index) {
    const auto& label = labels[index];
    if (std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(index), label) !=
        labels.begin() + static_cast<std::ptrdiff_t>(index))
      continue;  // a label named again gives the same value, where it was first
    const auto memberStart = json.size();
    if (memberStart > start)
      json.push_back(',');
    CDataContainer::appendJson(json, label);
    json.push_back(':');
    try {
      info.append(keywordId, label, json);
    } catch (const database::CDatabaseException&) {
      throw;  // only what is not there is left out, not what could not be read
    } catch (const std::exception& exception) {
      json.resize(memberStart);
      // A line for each label that a request names would let it write as much as it likes.
      VIRELO_LOG(debug) << "readKeywordInfo, can not get requested keyword " << keywordId << " info \""
                        << shared::requestExcerpt(label)
                        << "\", ignored : " << shared::requestExcerpt(exception.what());
    }
  }
  json.push_back('}');
}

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
  const auto keywordId = toId(words[2]);
  const std::vector<std::string> labels{"lastValue"};
  std::string json;
  appendKeywordInfo(CKeywordsInfo(*m_dataProvider, {keywordId}, labels), keywordId, labels, json);
  return generateSuccessJson(std::move(json));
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

// An id named again keeps its first place. The answer is written as text: set one by one, each member would first be
// looked for among all the others, which for a long list takes minutes, and as a tree the answer would take many times
// the memory of its text.
Answer CAcquisition::answerKeywordsInfo(const std::vector<int>& keywordIds,
                                        const std::vector<std::string>& labels) const {
  std::unordered_set<int> named;
  std::vector<int> firsts;
  for (const auto keywordId : keywordIds) {
    if (named.insert(keywordId).second)
      firsts.push_back(keywordId);
  }
  std::string text = "{";
  database::common::requesters::forEachSlice(firsts, kKeywordsPerSlice, [&](const std::vector<int>& slice) {
    const CKeywordsInfo info(*m_dataProvider, slice, labels);
    for (const auto keywordId : slice) {
      if (text.size() > 1)
        text.push_back(',');
      text.append("\"").append(std::to_string(keywordId)).append("\":");
      appendKeywordInfo(info, keywordId, labels, text);
    }
  });
  text.push_back('}');
  return generateSuccessJson(std::move(text));
}

}  // namespace web::rest::service
