/*
 * Answers the "device" routes: it lists and searches devices and their keywords, changes names,
 * settings and blacklist states, merges devices, and passes configurations and commands on to
 * plugins. Most handlers turn the path and the body into a call on a requester or a manager and
 * answer with its result. Two answers that can grow long are built bit by bit to spare memory: the
 * merge candidates in pages, the last values row by row. Routes that may wait for a plugin run
 * outside a transaction, so configureDevice stores its changes in a short one of its own before it
 * sends anything.
 */
#include "server/web/rest/service/Device.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "server/communication/ISendMessageAsync.h"
#include "server/dataAccessLayer/IDeviceManager.h"
#include "server/dataAccessLayer/IKeywordManager.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/requesters/Slices.h"
#include "server/pluginSystem/Manager.h"
#include "server/web/rest/ArraysBody.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/TransactionalMethod.h"
#include "server/web/rest/service/PluginAnswer.h"
#include "shared/Text.h"

namespace web::rest::service {
namespace {

using database::entities::CKeyword;
using shared::CDataContainer;
using shared::exception::CEmptyResult;
using shared::plugin::vPluginApi::EHistoryDepth;
using shared::plugin::vPluginApi::EKeywordAccessMode;
using shared::plugin::vPluginApi::EKeywordDataType;
using Keywords = dataAccessLayer::IKeywordManager::Keywords;

// Devices that deleteDevice has only blacklisted stay visible through this, so that a client can
// still find and restore them.
constexpr bool kWithBlacklisted = true;
// A merge's candidates are written in pages of about a piece of the answers' budget, as the lists are.
constexpr std::size_t kBytesPerPage = 64 * 1024;
// The most devices in one page, however short their rows are.
constexpr std::size_t kDevicesPerRead = 1000;
// The candidates are sorted out in reads of this many, whose keywords are held meanwhile.
constexpr std::size_t kDevicesPerCheck = 64;

/// A JSON boolean, or a text or a number that reads as one beyond doubt: the container takes any other for false.
bool isBoolean(const CDataContainer& body, const char* path) {
  // The value is read as text, so a JSON true and the text "TRUE" both pass, while "yes" and 2
  // don't.
  if (!body.containsValue(path))
    return false;
  const auto text = body.get<std::string>(path);
  constexpr std::array<std::string_view, 4> kBooleans{"true", "false", "1", "0"};
  return std::any_of(kBooleans.begin(), kBooleans.end(),
                     [&](std::string_view boolean) { return shared::equalsIgnoringCase(text, boolean); });
}

/// Whether the history of one can go on in the other.
bool areAlike(const CKeyword& left, const CKeyword& right) {
  // Ids, friendly names and blacklist states are left out of the comparison, as they may differ
  // between two devices of the same kind. Type information and details are compared as JSON text,
  // so they must match to the character.
  return left.name() == right.name() && left.capacityName() == right.capacityName() &&
         left.accessMode() == right.accessMode() && left.type() == right.type() && left.units() == right.units() &&
         left.measure() == right.measure() && left.typeInfo().serialize() == right.typeInfo().serialize() &&
         left.details().serialize() == right.details().serialize();
}

/// Each candidate is paired once at most.
std::vector<CDataContainer> pairAlike(const Keywords& references, Keywords candidates) {
  std::vector<CDataContainer> pairs;
  for (const auto& reference : references) {
    // The candidates are a copy of the caller's list, because those already paired are emptied in
    // place and then skipped.
    for (auto& candidate : candidates) {
      if (!candidate || !areAlike(*reference, *candidate))
        continue;
      auto& pair = pairs.emplace_back();
      pair.set("from", reference);
      pair.set("to", candidate);
      // Only after the pair has taken the candidate. From here on, a later reference that is alike
      // too passes over it.
      candidate.reset();
    }
  }
  return pairs;
}

// A list that the request leaves out comes back empty, so the caller needs no test for each.
template <typename T>
std::vector<T> optionalList(const CDataContainer& request, const char* name) {
  return request.getWithDefault(name, std::vector<T>());
}

}  // namespace

// The device requester is asked of the member, since the parameter has been moved from by then;
// this needs m_dataProvider to be declared before m_deviceRequester. The message sender comes by
// reference, not as a shared pointer, so it has to outlive this service.
CDevice::CDevice(boost::shared_ptr<database::IDataProvider> dataProvider,
                 boost::shared_ptr<pluginSystem::CManager> pluginManager,
                 boost::shared_ptr<dataAccessLayer::IDeviceManager> deviceManager,
                 boost::shared_ptr<dataAccessLayer::IKeywordManager> keywordManager,
                 communication::ISendMessageAsync& messageSender, boost::posix_time::time_duration answerTimeout)
    : m_dataProvider(std::move(dataProvider)),
      m_deviceRequester(m_dataProvider->getDeviceRequester()),
      m_pluginManager(std::move(pluginManager)),
      m_deviceManager(std::move(deviceManager)),
      m_keywordManager(std::move(keywordManager)),
      m_messageSender(messageSender),
      m_answerTimeout(answerTimeout) {}

void CDevice::configureDispatcher(CRestDispatcher& dispatcher) {
  constexpr auto kKeywordFailed = "unknown exception in retrieving keyword";
  constexpr auto kSearchFailed = "unknown exception in retrieving device with get capacity";
  constexpr auto kDepthSearchFailed = "unknown exception in retrieving device with this history-depth policy";
  constexpr auto kConfigurationFailed = "unknown exception in updating device configuration";
  constexpr auto kKeywordUpdateFailed = "unknown exception in updating device friendly name";

  Routes routes(dispatcher, *this, "device");
  routes.get("", &CDevice::getDeviceList);
  routes.get("*", &CDevice::getOneDevice);
  routes.get("*/compatibleForMergeDevice", &CDevice::findCompatibleForMergeDevices,
             "unknown exception in finding the devices compatible for a merge");
  routes.get("keyword", &CDevice::getKeywordList, kKeywordFailed);
  routes.get("keyword/*", &CDevice::getOneKeyword, kKeywordFailed);
  routes.get("matchcapacity/*/*", &CDevice::findDevicesWithCapacity, kSearchFailed);
  routes.get("matchcapacitytype/*/*", &CDevice::findDevicesWithCapacityType, kSearchFailed);
  routes.get("matchkeywordaccess/*", &CDevice::findDevicesWithKeywordAccessMode, kSearchFailed);
  routes.get("matchkeywordhistorydepth/*", &CDevice::findDevicesWithKeywordHistoryDepth, kDepthSearchFailed);
  // This pattern also fits the three-word paths of matchcapacity and matchcapacitytype, so those
  // routes rely on the dispatcher telling them apart. The words are the device's id, the access
  // mode and the capacity, in this order.
  routes.get("*/*/*", &CDevice::findDeviceKeywordsWithCapacity, kSearchFailed);
  routes.get("*/keyword", &CDevice::getDeviceKeywords, kSearchFailed);
  routes.post("keywordslastvalue", &CDevice::getKeywordsLastValue, kKeywordFailed);

  routes.post("matchkeywordcriteria", &CDevice::findDevicesMatchingKeywordCriteria, kDepthSearchFailed);

  // Restoring, renaming and blacklisting read the row back before they return, so the read belongs
  // to the same transaction as the change.
  const auto transactional = transactionalMethod(m_dataProvider);
  routes.put("merge", &CDevice::mergeDevices, transactional, "unknown exception in merging devices");
  routes.put("*/restore", &CDevice::restoreDevice, transactional, kConfigurationFailed);
  routes.put("keyword/*", &CDevice::renameKeyword, transactional, kKeywordUpdateFailed);
  routes.put("keyword/*/blacklist", &CDevice::blacklistKeyword, transactional, kKeywordUpdateFailed);

  // These may wait for a plugin, which needs the database meanwhile.
  routes.get("*/configurationSchema", &CDevice::getDeviceConfigurationSchema,
             "unknown exception in executing getDeviceConfigurationSchema query");
  routes.put("*/configuration", &CDevice::configureDevice, kConfigurationFailed);
  routes.post("keyword/*/command", &CDevice::sendKeywordCommand,
              reword<CEmptyResult>("invalid parameter. Can not retrieve keyword in database"),
              "unknown exception in sending command to keyword");
  routes.remove("*/*", &CDevice::deleteDevice, "unknown exception in reading device data");
}

Answer CDevice::getDeviceList() const {
  return generateSuccessJson("device", m_deviceRequester->getDevicesAsJson(kWithBlacklisted));
}

Answer CDevice::getOneDevice(const Words& words) const {
  return generateSuccess(m_deviceRequester->getDevice(toId(words[1]), kWithBlacklisted));
}

Answer CDevice::getDeviceConfigurationSchema(const Words& words) const {
  const auto deviceId = toId(words[1]);
  // The sender replies through a callback, so the request waits here for the plugin, for
  // m_answerTimeout at most.
  return generateSuccess(awaitPluginAnswer<CDataContainer>(m_answerTimeout, [&](const auto& callback) {
    m_messageSender.sendDeviceConfigurationSchemaRequest(deviceId, callback);
  }));
}

// Stored first, because a plugin that is told of a configuration may read it back at once.
Answer CDevice::configureDevice(const Words& words, const std::string& body) const {
  const auto deviceId = toId(words[1]);
  const auto settings = parseBody<database::entities::CDevice>(body);
  // Keeps the former values of just the fields that the body sets, which is all that has to be put
  // back if the sending fails.
  const auto previousSettings = storeSettings(deviceId, settings);
  try {
    // The plugin is told only of a configuration: a new friendly name or model alone sends
    // nothing.
    if (settings.configuration.isDefined())
      m_messageSender.sendSetDeviceConfigurationAsync(deviceId, settings.configuration());
  } catch (...) {
    // The first transaction is already committed, so a second one writes the former values back. A
    // friendly name sent along with the configuration is undone too, and the request fails as a
    // whole. The sender's exception then goes on, unless this write throws one itself.
    storeSettings(deviceId, previousSettings);
    throw;
  }
  return getOneDevice(words);
}

// Writes the fields that are defined, in one transaction, and returns a device that holds the
// former values of those fields alone. That result can be passed in again to undo the change.
database::entities::CDevice CDevice::storeSettings(int deviceId, const database::entities::CDevice& settings) const {
  database::CTransaction transaction(*m_dataProvider);
  const auto before = m_deviceRequester->getDevices(std::set{deviceId});  // without a device, each update throws
  database::entities::CDevice previous;
  if (settings.friendlyName.isDefined()) {
    // The update goes before the look at the former value: for an unknown device it throws its own
    // exception, where at(0) on an empty list would throw a less telling one.
    m_deviceRequester->updateDeviceFriendlyName(deviceId, settings.friendlyName());
    previous.friendlyName = before.at(0)->friendlyName();
  }
  if (settings.model.isDefined()) {
    m_deviceRequester->updateDeviceModel(deviceId, settings.model());
    previous.model = before.at(0)->model();
  }
  if (settings.configuration.isDefined()) {
    m_deviceRequester->updateDeviceConfiguration(deviceId, settings.configuration());
    previous.configuration = before.at(0)->configuration();
  }
  // A throw before this point leaves the transaction uncommitted, so the fields are changed
  // together or not at all.
  transaction.commit();
  return previous;
}

Answer CDevice::restoreDevice(const Words& words) const {
  m_deviceManager->updateDeviceBlacklistState(toId(words[1]), false);
  return getOneDevice(words);
}

Answer CDevice::deleteDevice(const Words& words) const {
  const auto deviceId = toId(words[1]);
  // Only the word "removeDevice" deletes for good: device/5/removeDevice removes device 5, and
  // with another second word it is merely blacklisted, which restoreDevice can undo.
  if (words[2] == "removeDevice") {
    // Posted before the removal, as it carries only the id: whatever is looked up by that id at
    // this point is still there.
    m_pluginManager->postDeviceRemoved(deviceId);
    m_deviceManager->removeDevice(deviceId);
  } else {
    m_deviceManager->updateDeviceBlacklistState(deviceId, true);
  }
  return generateSuccess();
}

// The candidates' keywords are read a page of devices at a time, once to find those with alike keywords and again to
// write their pairs, so that a client that reads slowly holds a page of the answer rather than the whole of it.
Answer CDevice::findCompatibleForMergeDevices(const Words& words) const {
  const auto referenceId = toId(words[1]);
  auto references = m_keywordManager->getKeywords(referenceId);
  std::vector<int> candidateIds;
  for (const auto& candidate : m_deviceRequester->getCompatibleForMergeDevice(referenceId))
    candidateIds.push_back(candidate->id());

  const auto keywordRequester = m_dataProvider->getKeywordRequester();
  // Holds its own copies of the requester and the references instead of using this, because the
  // answer's pieces are written after the method has returned.
  const auto pairsOfPage = [keywordRequester, references](const std::vector<int>& ids) {
    std::unordered_map<int, Keywords> keywordsOf;
    for (auto& keyword : keywordRequester->getKeywordsOfDevices(ids))
      keywordsOf[keyword->deviceId()].push_back(std::move(keyword));
    std::vector<std::pair<int, std::vector<CDataContainer>>> pairs;
    // The result keeps the order of the ids. A device without keywords gets an empty list from the
    // map, and so no pairs.
    for (const auto id : ids)
      pairs.emplace_back(id, pairAlike(references, std::move(keywordsOf[id])));
    return pairs;
  };
  // Shared, so that copies of the function that writes the pieces all use one list.
  auto compatibleIds = std::make_shared<std::vector<int>>();
  // With 150 candidates, the reads take 64, 64 and 22 of them.
  for (std::size_t next = 0; next < candidateIds.size(); next += kDevicesPerCheck) {
    const auto end =
        candidateIds.begin() + static_cast<std::ptrdiff_t>(std::min(next + kDevicesPerCheck, candidateIds.size()));
    // Only the ids are kept. The pairs are dropped here and worked out again when their page is
    // written, which costs a second read but not the memory for all of them.
    for (auto& [id, pairs] : pairsOfPage({candidateIds.begin() + static_cast<std::ptrdiff_t>(next), end}))
      if (!pairs.empty())
        compatibleIds->push_back(id);
  }

  // Where the writing stands between two pieces. The same ids are gone through twice, first for
  // the devices and then for their pairs. A page starts with one device, as nothing is known yet
  // of how long a row is.
  struct Position {
    bool isWritingPairs = false;
    std::size_t next = 0;
    std::size_t pageSize = 1;
    bool hasRows = false;  // written already, of the member being written
  };
  auto position = std::make_shared<Position>();
  const auto deviceRequester = m_deviceRequester;
  // Each call appends at most one page and returns whether more is to come. Without compatible
  // devices, the first call closes the empty array and opens the pairs, and the second closes
  // these.
  return generateSuccessInPieces(R"({"compatibleDevices":[)", [=](std::string& text) {
    auto& at = *position;
    const auto& ids = *compatibleIds;
    const auto count = std::min(at.pageSize, ids.size() - at.next);
    const std::vector<int> pageIds(ids.begin() + static_cast<std::ptrdiff_t>(at.next),
                                   ids.begin() + static_cast<std::ptrdiff_t>(at.next + count));
    std::string page;
    if (count > 0 && !at.isWritingPairs) {
      CDataContainer devices;
      devices.set("d", deviceRequester->getDevices(std::set<int>(pageIds.begin(), pageIds.end())));
      page = devices.serialize();  // {"d":[...]}
      // Cuts off the six characters before the rows and the two after them: {"d":[1,2]} has 11
      // characters, and the 3 from the seventh on are 1,2. This relies on a compact text, without
      // spaces or line breaks.
      page = page.substr(6, page.size() - 8);
    } else if (count > 0) {
      CDataContainer pairs;
      // The keywords may have changed since the candidates were sorted out, so a device can have
      // no pairs left and is then skipped.
      for (const auto& [id, pairsOfDevice] : pairsOfPage(pageIds))
        if (!pairsOfDevice.empty())
          pairs.append(std::to_string(id), pairsOfDevice);
      page = pairs.serialize();  // {"id":[...],...}
      page = page.substr(1, page.size() - 2);
    }
    if (!page.empty()) {
      // The comma goes before each written page but the first of its member. A position above zero
      // wouldn't tell this, since an earlier page may have come out empty.
      if (std::exchange(at.hasRows, true))
        text.push_back(',');
      text.append(page);
    }
    at.next += count;
    // How many devices would fill the budget at this page's length per device: 8 devices in 40000
    // bytes give 65536 * 8 / 40000, so 13. The inner bounds avoid a division by zero and the outer
    // one keeps a row longer than the budget from giving 0, with which the writing would never
    // move on.
    const auto fitting = std::max<std::size_t>(
        1, kBytesPerPage * std::max<std::size_t>(count, 1) / std::max<std::size_t>(page.size(), 1));
    // A page at most doubles, so a few short rows at the start can't lead to a huge one. After
    // those 8 devices the next page has 13, the least of 16, 13 and 1000.
    at.pageSize = std::min({at.pageSize * 2, fitting, kDevicesPerRead});
    if (at.next < ids.size())
      return true;
    // Reads which member has just ended and marks the pairs as current in one step: the answer
    // ends after the pairs, not after the devices.
    if (std::exchange(at.isWritingPairs, true)) {
      text.append("}}");
      return false;
    }
    text.append(R"(],"commonKeywordsByDevice":{)");
    // Starts again from the first id with a page of one, as the pairs' rows have another length
    // than the devices'.
    at = Position{true};
    return true;
  });
}

Answer CDevice::mergeDevices(const Words&, const std::string& body) const {
  const CDataContainer request(body);
  const auto sourceId = request.get<int>("sourceDeviceId");
  const auto targetId = request.get<int>("targetDeviceId");
  const auto correspondences = request.get<std::vector<CDataContainer>>("keywordCorrespondences");
  std::vector<dataAccessLayer::IDeviceManager::KeywordCorrespondence> pairs;
  // All pairs are read before the manager is called, so a malformed one fails before the merge
  // begins. Here "from" and "to" are bare keyword ids, whereas findCompatibleForMergeDevices gives
  // whole keywords under these names.
  for (const auto& correspondence : correspondences)
    pairs.push_back({correspondence.get<int>("from"), correspondence.get<int>("to")});
  m_deviceManager->mergeDevices(sourceId, targetId, pairs);
  return generateSuccess();
}

// The path has the access mode before the capacity, while the requester takes the capacity first;
// for the capacity type below, both have the mode first.
Answer CDevice::findDevicesWithCapacity(const Words& words) const {
  return generateSuccessJson("device",
                             m_deviceRequester->getDevicesWithCapacity(words[3], EKeywordAccessMode(words[2])));
}

Answer CDevice::findDevicesWithCapacityType(const Words& words) const {
  const EKeywordAccessMode accessMode(words[2]);
  return generateSuccessJson("device",
                             m_deviceRequester->getDevicesWithCapacityType(accessMode, EKeywordDataType(words[3])));
}

Answer CDevice::findDevicesWithKeywordAccessMode(const Words& words) const {
  return generateSuccessJson("device",
                             m_deviceRequester->getDevicesWithKeywordAccessMode(EKeywordAccessMode(words[2])));
}

Answer CDevice::findDevicesWithKeywordHistoryDepth(const Words& words) const {
  return generateSuccessJson("device", m_deviceRequester->getDevicesWithKeywordHistoryDepth(EHistoryDepth(words[2])));
}

Answer CDevice::findDevicesMatchingKeywordCriteria(const Words&, const std::string& body) const {
  const CDataContainer request(body);
  database::KeywordCriteria criteria;
  criteria.types = optionalList<EKeywordDataType>(request, "expectedKeywordType");
  criteria.capacityNames = optionalList<std::string>(request, "expectedCapacity");
  criteria.accessModes = optionalList<EKeywordAccessMode>(request, "expectedKeywordAccess");
  criteria.historyDepths = optionalList<EHistoryDepth>(request, "expectedKeywordHistoryDepth");
  // Both searches get the same criteria, so the keywords listed are chosen by the conditions that
  // chose the devices.
  return generateSuccessJson({{"devices", m_deviceRequester->getDevicesWithKeywords(criteria)},
                              {"keywords", m_keywordManager->getKeywordsMatchingCriteria(criteria)}});
}

Answer CDevice::findDeviceKeywordsWithCapacity(const Words& words) const {
  const auto deviceId = toId(words[1]);
  return generateSuccessJson("keyword", m_dataProvider->getKeywordRequester()->getDeviceKeywordsWithCapacityAsJson(
                                            deviceId, words[3], EKeywordAccessMode(words[2])));
}

Answer CDevice::getKeywordList() const {
  return generateSuccessJson("keywords", m_keywordManager->getAllKeywordsAsJson());
}

Answer CDevice::getOneKeyword(const Words& words) const {
  return generateSuccess(m_keywordManager->getKeyword(toId(words[2])));
}

Answer CDevice::getDeviceKeywords(const Words& words) const {
  // The device is read first although only its id is used, so that an unknown id is dealt with by
  // that read and not by the search for keywords.
  const auto device = m_deviceRequester->getDevice(toId(words[1]), kWithBlacklisted);
  return generateSuccessJson("keyword", m_keywordManager->getKeywordsAsJson(device->id()));
}

// Each id is asked for once, in order, so that their count bounds the members, and each member is written as its row
// is read: a long list's rows held until the answer is written would take a few times its text, in memory that is new
// at each request.
Answer CDevice::getKeywordsLastValue(const Words&, const std::string& body) const {
  // Once a few values tell how long one is, room is made for all of the ids, so that a long answer grows once: each key
  // as long as the longest id, and each value an eighth longer than the first ones.
  constexpr std::size_t kMembersMeasured = 64;
  constexpr std::size_t kMemberMarks = 4;  // the key's quotes, the colon and the comma
  auto keywordIds = database::common::requesters::sortedOnce(idsIn(body, "keywordIds"));
  const auto count = keywordIds.size();
  // In sorted ids the longest text is at one of the ends: for -12, 5 and 40 it is "-12" at the
  // front. The test for zero is needed because front and back are undefined on an empty list. The
  // count is taken beforehand too, as the ids are moved away below.
  const auto longestKey =
      count == 0 ? 0 : std::max(std::to_string(keywordIds.front()).size(), std::to_string(keywordIds.back()).size());
  std::string json = "{";
  std::size_t members = 0;
  std::size_t valueBytes = 0;
  m_keywordManager->forEachKeywordLastData(std::move(keywordIds), [&](int id, std::string_view value) {
    // More than the opening brace means that a member is already there.
    if (json.size() > 1)
      json.push_back(',');
    CDataContainer::appendJson(json, std::to_string(id));
    json.push_back(':');
    const auto valueStart = json.size();
    CDataContainer::appendJson(json, value);
    // Measured on the text as written, so quotes and escapes are counted.
    valueBytes += json.size() - valueStart;
    // The equality makes this happen once at most, and not at all for 64 ids or fewer.
    if (++members == kMembersMeasured && count > members) {
      // With ids of up to 4 characters and 640 bytes for the first 64 values, a member is taken as
      // 4 + 4 + 11 = 19 bytes, so 1000 members to come reserve 19004 more. Multiplying before
      // dividing keeps the eighth from being rounded away on short values. Too low a guess does no
      // harm: the string then grows by itself.
      const auto perMember = longestKey + kMemberMarks + valueBytes * 9 / 8 / members;
      json.reserve(json.size() + (count - members) * perMember + kMemberMarks);
    }
  });
  json.push_back('}');
  return generateSuccessJson(std::move(json));
}

Answer CDevice::renameKeyword(const Words& words, const std::string& body) const {
  const auto keywordId = toId(words[2]);
  const auto changes = parseBody<CKeyword>(body);
  // A body without the name is refused before anything is written.
  if (!changes.friendlyName.isDefined())
    return generateError("invalid request content. could not retrieve keyword friendlyName");
  m_keywordManager->updateKeywordFriendlyName(keywordId, changes.friendlyName());
  return getOneKeyword(words);
}

Answer CDevice::blacklistKeyword(const Words& words, const std::string& body) const {
  const auto keywordId = toId(words[2]);
  const auto changes = parseBody<CKeyword>(body);
  if (!changes.blacklist.isDefined())
    return generateError("invalid request content. could not retrieve keyword blacklist");
  // The parsed keyword can't show this: a text such as "yes" would already have become false there
  // and would take the keyword off the blacklist. So the raw body is looked at again.
  if (!isBoolean(shared::CDataContainer(body), "blacklist"))
    return generateError("invalid request content. keyword blacklist must be true or false");
  m_keywordManager->updateKeywordBlacklistState(keywordId, changes.blacklist());
  return getOneKeyword(words);
}

Answer CDevice::sendKeywordCommand(const Words& words, const std::string& body) const {
  // The body is passed on unparsed. The success answer says only that the command was handed over,
  // not that a plugin has carried it out.
  m_messageSender.sendCommandAsync(toId(words[2]), body);
  return generateSuccess();
}

}  // namespace web::rest::service
