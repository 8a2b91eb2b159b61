#include "server/web/rest/service/Acquisition.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/common/requesters/Slices.h"
#include "server/database/entities/FieldDescription.h"
#include "server/web/rest/ArraysBody.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/service/HistoryAnswer.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/TextRoom.h"
#include "shared/dateTime/IsoTime.h"

namespace web::rest::service {
namespace {

using database::entities::EAcquisitionSummaryType;
using shared::CDataContainer;

// Bounds the ids of the statements of one slice of the answer, and what of the rows is held at a time.
constexpr std::size_t kKeywordsPerSlice = 500;
// Of a keyword's object in the answer, beside its keys and the values of its record: its id, and the values that the
// record does not hold.
constexpr std::size_t kObjectRoom = 32;

// A text as a container serializes it.
void writeJson(shared::CTextRoom& out, std::string_view text) {
  if (auto* const end = CDataContainer::writePlainAscii(out.room(text.size() + 2), text))
    return out.wrote(end);
  out.append([text](std::string& json) { CDataContainer::appendJson(json, text); });
}

void writeInteger(shared::CTextRoom& out, int value) {
  out.wrote(database::entities::writeIntegerJson(value, out.room(database::entities::kIntegerJsonRoom)));
}

/// Of records in the order of their ids; null when none has it.
template <typename Record, typename Key>
const Record* findById(const std::vector<boost::shared_ptr<Record>>& records, int id, Key key) {
  const auto found = std::lower_bound(records.begin(), records.end(), id,
                                      [key](const auto& record, int wanted) { return ((*record).*key)() < wanted; });
  return found == records.end() || ((**found).*key)() != id ? nullptr : found->get();
}

/// The place of a keyword's field among those of its record.
std::size_t keywordField(std::string_view key) {
  static const auto& fields = database::entities::CKeyword().fieldList();
  const auto found = std::find_if(fields.begin(), fields.end(), [key](const auto& field) { return field.key == key; });
  if (found == fields.end())
    throw std::logic_error("a keyword has no field " + std::string(key));
  return static_cast<std::size_t>(found - fields.begin());
}

/// The places of the fields that the labels write.
struct KeywordFields {
  std::size_t deviceId = keywordField("deviceId");
  std::size_t lastValue = keywordField("lastAcquisitionValue");
  std::size_t lastValueDate = keywordField("lastAcquisitionDate");
};

const KeywordFields& keywordFields() {
  static const KeywordFields fields;
  return fields;
}

/// What a label asks for: the rows that it needs, and what it writes. A label of a field writes that field of the
/// keyword's record as the record writes it.
struct InfoLabel {
  enum ENeeds : unsigned { kLastValue = 1, kLastAcquisition = 2, kKeyword = 4, kDevice = 8 };
  enum class EWrites { existence, lastValue, lastValueDate, field, pluginId };

  std::string_view name;
  unsigned needs;
  EWrites writes;
  std::string_view field = {};  // its key among those of the keyword's record
};

// A keyword that is not there still has no value, and exists not.
constexpr InfoLabel kInfoLabels[] = {
    {"exist", InfoLabel::kLastAcquisition, InfoLabel::EWrites::existence},
    {"lastValue", InfoLabel::kLastValue, InfoLabel::EWrites::lastValue},
    {"lastValueDate", InfoLabel::kLastAcquisition, InfoLabel::EWrites::lastValueDate},
    {"friendlyName", InfoLabel::kKeyword, InfoLabel::EWrites::field, "friendlyName"},
    {"deviceId", InfoLabel::kKeyword, InfoLabel::EWrites::field, "deviceId"},
    {"pluginId", InfoLabel::kKeyword | InfoLabel::kDevice, InfoLabel::EWrites::pluginId},
    {"capacity", InfoLabel::kKeyword, InfoLabel::EWrites::field, "capacityName"},
    {"accessMode", InfoLabel::kKeyword, InfoLabel::EWrites::field, "accessMode"},
    {"dataType", InfoLabel::kKeyword, InfoLabel::EWrites::field, "type"},
    {"unit", InfoLabel::kKeyword, InfoLabel::EWrites::field, "units"},
    {"typeInfo", InfoLabel::kKeyword, InfoLabel::EWrites::field, "typeInfo"},
    {"measure", InfoLabel::kKeyword, InfoLabel::EWrites::field, "measure"},
    {"details", InfoLabel::kKeyword, InfoLabel::EWrites::field, "details"},
};

/// Null for a label that names nothing.
const InfoLabel* infoLabelOf(std::string_view name) {
  const auto known = std::find_if(std::begin(kInfoLabels), std::end(kInfoLabels),
                                  [name](const InfoLabel& label) { return label.name == name; });
  return known == std::end(kInfoLabels) ? nullptr : known;
}

/// A label that a request names, each once, where it first named it, with a comma and its key as JSON writes it. Info
/// is null for a label that names nothing; field is the place of the field that it writes, if it writes one.
struct Label {
  const std::string* name;
  std::string key;
  const InfoLabel* info;
  std::size_t field;
};

std::vector<Label> distinct(const std::vector<std::string>& labels) {
  std::vector<Label> distinctLabels;
  for (const auto& label : labels) {
    if (std::none_of(distinctLabels.begin(), distinctLabels.end(),
                     [&](const Label& known) { return *known.name == label; })) {
      const auto* info = infoLabelOf(label);
      auto& added = distinctLabels.emplace_back(
          Label{&label, ",", info, info && !info->field.empty() ? keywordField(info->field) : 0});
      CDataContainer::appendJson(added.key, label);
      added.key.push_back(':');
    }
  }
  return distinctLabels;
}

/// What a client can ask about a few hundred keywords. The rows that the labels need are read for all of them at once,
/// each kind in one statement, and only those. A keyword's row is read as the JSON values of its record's fields, which
/// the labels write as they are.
class CKeywordsInfo {
public:
  using CAcquisitionRecord = database::entities::CAcquisition;

  /// The records read whole go to `keywords`, which outlives this object.
  CKeywordsInfo(const database::IDataProvider& dataProvider, const std::vector<int>& keywordIds,
                const std::vector<std::string>& labels, database::FieldValues& keywords)
      : m_keywords(keywords) {
    unsigned needs = 0;
    for (const auto& label : labels) {
      if (const auto* known = infoLabelOf(label))
        needs |= known->needs;
    }
    const auto requester = dataProvider.getKeywordRequester();
    m_valueAlone = !(needs & InfoLabel::kLastAcquisition);
    if (m_valueAlone && (needs & InfoLabel::kLastValue))
      m_lastValues = requester->getKeywordListLastData(keywordIds);
    m_keywords.clear();
    if (needs & InfoLabel::kKeyword)
      requester->getKeywordsFieldValues(keywordIds, m_keywords);
    if (!m_valueAlone)
      readLastAcquisitions(*requester, keywordIds);
    if (needs & InfoLabel::kDevice)
      readPluginIds(*dataProvider.getDeviceRequester());
  }

  /// Writes an object with a member for each label, as a container would serialize it with each label set in turn: a
  /// label named again gives the same value, where it was first. A label that is unknown or that the keyword or its
  /// device cannot tell is logged and left out.
  void write(int keywordId, const std::vector<Label>& labels, shared::CTextRoom& out) const {
    const auto record = keyword(keywordId);
    out.write("{");
    const auto start = out.size();
    for (const auto& label : labels) {
      const auto memberStart = out.size();
      out.write(std::string_view(label.key).substr(memberStart == start ? 1 : 0));
      if (label.info && write(label, keywordId, record, out))
        continue;
      out.cut(memberStart);
      // A line for each label that a request names would let it write as much as it likes.
      VIRELO_LOG(debug) << "readKeywordInfo, can not get requested keyword " << keywordId << " info \""
                        << shared::requestExcerpt(*label.name)
                        << "\", ignored : " << (label.info ? "not found in database" : "unknown info label");
    }
    out.write("}");
  }

private:
  /// Writes the label's JSON value, or nothing and false when the keyword or its device cannot tell.
  bool write(const Label& label, int keywordId, std::optional<std::size_t> record, shared::CTextRoom& out) const {
    switch (label.info->writes) {
      case InfoLabel::EWrites::existence:
        out.write(record || lastAcquisition(keywordId) ? "true" : "false");
        return true;
      case InfoLabel::EWrites::lastValue:
        writeLastValue(keywordId, record, out);
        return true;
      case InfoLabel::EWrites::lastValueDate:
        writeLastValueDate(keywordId, record, out);
        return true;
      case InfoLabel::EWrites::field:
        if (record)
          out.write(m_keywords.value(*record, label.field));
        return record.has_value();
      case InfoLabel::EWrites::pluginId: {
        const auto pluginId = record ? m_pluginIds[*record] : std::nullopt;
        if (pluginId)
          writeInteger(out, *pluginId);
        return pluginId.has_value();
      }
    }
    return false;
  }

  /// The keyword's record among those read whole, if it is one. Asked for one keyword, then for the next.
  std::optional<std::size_t> keyword(int keywordId) const {
    const auto& ids = m_keywords.ids;
    if (m_lastKeyword < ids.size() && ids[m_lastKeyword] == keywordId)
      return m_lastKeyword;
    if (m_lastKeyword + 1 < ids.size() && ids[m_lastKeyword + 1] == keywordId)
      return ++m_lastKeyword;
    m_lastKeyword = m_keywords.find(keywordId);
    return m_lastKeyword < ids.size() ? std::optional(m_lastKeyword) : std::nullopt;
  }

  /// Null when there is no such keyword, or it was read whole.
  const CAcquisitionRecord* lastAcquisition(int keywordId) const {
    return findById(m_lastAcquisitions, keywordId, &CAcquisitionRecord::keywordId);
  }

  void writeLastValue(int keywordId, std::optional<std::size_t> record, shared::CTextRoom& out) const {
    if (m_valueAlone) {
      const auto last = std::lower_bound(m_lastValues.begin(), m_lastValues.end(), keywordId,
                                         [](const auto& value, int id) { return value.template get<0>() < id; });
      return writeJson(out,
                       last == m_lastValues.end() || last->get<0>() != keywordId ? std::string_view() : last->get<1>());
    }
    if (record)
      return out.write(m_keywords.value(*record, keywordFields().lastValue));
    const auto* last = lastAcquisition(keywordId);
    writeJson(out, last ? last->value() : std::string());
  }

  void writeLastValueDate(int keywordId, std::optional<std::size_t> record, shared::CTextRoom& out) const {
    if (record)
      return out.write(m_keywords.value(*record, keywordFields().lastValueDate));
    if (const auto asStored = m_datesAsStored.find(keywordId); asStored != m_datesAsStored.end())
      return writeJson(out, asStored->second);
    const auto* last = lastAcquisition(keywordId);
    writeJson(out, last ? shared::dateTime::toIsoString(last->date()) : std::string());
  }

  int deviceIdOf(std::size_t record) const {
    const auto text = m_keywords.value(record, keywordFields().deviceId);
    int id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    return id;
  }

  // The keywords read whole hold their last values already. The others may still have them: those whose row as a whole
  // cannot be read.
  void readLastAcquisitions(const database::IKeywordRequester& keywords, const std::vector<int>& keywordIds) {
    std::vector<int> unread;
    for (const int id : keywordIds) {
      if (!keyword(id))
        unread.push_back(id);
    }
    if (!unread.empty())
      m_lastAcquisitions = keywords.getKeywordsLastAcquisition(unread);
    // A last value's date that the server does not read is given as it was stored, which only the keyword's whole row
    // holds. A keyword without a value has no date either.
    std::vector<int> unreadDates;
    for (const auto& last : m_lastAcquisitions) {
      if (last->date().is_not_a_date_time() && !last->value().empty())
        unreadDates.push_back(last->keywordId());
    }
    if (!unreadDates.empty()) {
      for (const auto& keyword : keywords.getKeywordsById(unreadDates)) {
        if (keyword->lastAcquisitionDateAsStored)
          m_datesAsStored.emplace(keyword->id(), *keyword->lastAcquisitionDateAsStored);
      }
    }
  }

  void readPluginIds(const database::IDeviceRequester& devices) {
    std::vector<int> deviceIds;
    deviceIds.reserve(m_keywords.ids.size());
    for (std::size_t record = 0; record < m_keywords.ids.size(); ++record)
      deviceIds.push_back(deviceIdOf(record));
    const auto pluginIds = devices.getPluginIdsOfDevices(deviceIds);
    m_pluginIds.reserve(deviceIds.size());
    for (const int deviceId : deviceIds) {
      const auto found = std::lower_bound(pluginIds.begin(), pluginIds.end(), std::make_pair(deviceId, INT_MIN));
      m_pluginIds.push_back(found == pluginIds.end() || found->first != deviceId ? std::nullopt
                                                                                 : std::optional(found->second));
    }
  }

  bool m_valueAlone;  // nothing else of the last acquisition is asked for: it is read without its record
  std::vector<boost::tuple<int, std::string>> m_lastValues;
  database::FieldValues& m_keywords;
  std::vector<boost::shared_ptr<CAcquisitionRecord>> m_lastAcquisitions;  // of the keywords not read whole, by id
  std::vector<std::optional<int>> m_pluginIds;  // of each keyword read whole: none for a device on the blacklist
  std::unordered_map<int, std::string> m_datesAsStored;  // the last dates that the server does not read
  mutable std::size_t m_lastKeyword = 0;                 // the record found last, of m_keywords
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
  const auto keywordId = toId(words[2]);
  const std::vector<std::string> labels{"lastValue"};
  std::string json;
  database::FieldValues keywords;
  {
    shared::CTextRoom out(json);
    CKeywordsInfo(*m_dataProvider, {keywordId}, labels, keywords).write(keywordId, distinct(labels), out);
  }
  return generateSuccessJson(std::move(json));
}

Answer CAcquisition::getKeywordListLastValue(const Words&, const std::string& body) const {
  return answerKeywordsInfo(idsIn(body, "keywords"), {"lastValue"});
}

Answer CAcquisition::getKeywordInfo(const Words& words, const std::string& body) const {
  const auto keywordId = toId(words[2]);
  return answerKeywordsInfo({keywordId}, labelsOf(CDataContainer(body)));
}

Answer CAcquisition::getKeywordListInfo(const Words&, const std::string& body) const {
  VIRELO_LOG(debug) << "Keyword info request : " << shared::requestExcerpt(body);
  std::vector<int> keywordIds;
  std::vector<std::string> labels;
  const auto plain = CArraysBody::read(body);
  const auto* plainIds = plain ? plain->integers("keywords") : nullptr;
  const auto* plainLabels = plain ? plain->texts("info") : nullptr;
  if (plainIds && (plainLabels || !plain->has("info"))) {
    keywordIds = *plainIds;
    if (plainLabels)
      labels = *plainLabels;
  } else {
    const CDataContainer request(body);
    if (!request.containsChildArray("keywords"))
      return generateError("invalid parameter. Can not retrieve keywords in request content");
    keywordIds = request.get<std::vector<int>>("keywords");
    labels = labelsOf(request);
  }
  return answerKeywordsInfo(database::common::requesters::sortedOnce(std::move(keywordIds)), labels);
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
  std::string rows;
  try {
    rows = m_dataProvider->getAcquisitionRequester()->getSummariesAsText(keywordId, type, from, to);
  } catch (const database::CDatabaseException& error) {
    return generateErrorWithoutData(error.what());
  }
  return generateSuccessJson("data", std::move(rows));
}

// An id named again keeps its first place. The answer is written as text: set one by one, each member would first be
// looked for among all the others, which for a long list takes minutes, and as a tree the answer would take many times
// the memory of its text.
Answer CAcquisition::answerKeywordsInfo(const std::vector<int>& keywordIds,
                                        const std::vector<std::string>& labels) const {
  // Ids in increasing order, as getKeywordListInfo leaves them, are each named once already.
  std::vector<int> firsts;
  if (std::adjacent_find(keywordIds.begin(), keywordIds.end(), std::greater_equal<>()) == keywordIds.end()) {
    firsts = keywordIds;
  } else {
    std::unordered_set<int> named;
    for (const auto keywordId : keywordIds) {
      if (named.insert(keywordId).second)
        firsts.push_back(keywordId);
    }
  }
  const auto members = distinct(labels);
  std::size_t keysSize = 0;
  for (const auto& member : members)
    keysSize += member.key.size();
  std::string text;
  {
    shared::CTextRoom out(text);
    out.write("{");
    database::FieldValues keywords;
    std::size_t written = 0;
    database::common::requesters::forEachSlice(firsts, kKeywordsPerSlice, [&](const std::vector<int>& slice) {
      const CKeywordsInfo info(*m_dataProvider, slice, labels, keywords);
      // The records of the first slice foretell the answer's length: the keys, and at most the values of their fields.
      if (written == 0)
        out.reserve((slice.size() * (keysSize + kObjectRoom) + keywords.text.size()) / slice.size() * firsts.size());
      for (const auto keywordId : slice) {
        out.write(out.size() > 1 ? ",\"" : "\"");
        writeInteger(out, keywordId);
        out.write("\":");
        info.write(keywordId, members, out);
      }
      // Or the text that it wrote does, when the values were not the records'.
      written += slice.size();
      if (written == slice.size() && written < firsts.size())
        out.reserve(out.size() / written * (firsts.size() - written) * 9 / 8);
    });
    out.write("}");
  }
  return generateSuccessJson(std::move(text));
}

}  // namespace web::rest::service
