/*
 * Changes devices together with their keywords and history, and tells observers after the commit.
 * The rows of a device and its keywords go in one transaction, while the bulk of the values is
 * removed in steps afterwards, so that a long history does not hold the database. A merge follows
 * the same pattern when it can, and otherwise moves everything within its transaction. Locks on
 * the keywords are taken before they are listed, and what an announcement needs is read before it
 * is deleted.
 */
#include "server/dataAccessLayer/DeviceManager.h"

#include <set>

#include "server/dataAccessLayer/Announce.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"
#include "shared/plugin/vPluginApi/historization/StateKeywords.h"

namespace dataAccessLayer {

using notification::change::EChangeType;
using shared::exception::CInvalidParameter;

namespace {

/// Null for a keyword that never had a value, which the requester reports as an empty one of this very moment, and for
/// one whose date is no date, which can't be compared.
boost::shared_ptr<database::entities::CAcquisition> lastValueOf(const database::IKeywordRequester& keywords, int id) {
  // Read before the question is put, so that a made-up date of "now" can't be earlier. Asked at
  // 10:00:00, an empty value dated 10:00:00 or 10:00:01 gives null, while an empty one dated
  // 09:59:00 is a real value and is returned.
  const auto asked = shared::currentTime::Provider().now();
  auto last = keywords.getKeywordLastAcquisition(id, /*throwIfNotExists*/ true);
  return (last->value().empty() && last->date() >= asked) || last->date().is_special() ? nullptr : last;
}

}  // namespace

CDeviceManager::CDeviceManager(boost::shared_ptr<database::IDataProvider> dataProvider,
                               boost::shared_ptr<IKeywordManager> keywordManager)
    : m_dataProvider(std::move(dataProvider)),
      m_devices(m_dataProvider->getDeviceRequester()),
      m_keywordManager(std::move(keywordManager)) {}

boost::shared_ptr<database::entities::CDevice> CDeviceManager::createDevice(int pluginId, const std::string& name,
                                                                            const std::string& friendlyName,
                                                                            const std::string& type,
                                                                            const std::string& model,
                                                                            const shared::CDataContainer& details) {
  database::CTransaction transaction(*m_dataProvider);
  auto device = m_devices->createDevice(pluginId, name, friendlyName, type, model, details);
  // A copy, since the caller may change its record while the observers' threads read theirs.
  announce(transaction, boost::make_shared<database::entities::CDevice>(*device), EChangeType::kCreate);
  transaction.commit();
  return device;
}

void CDeviceManager::updateDeviceConfiguration(int deviceId, const shared::CDataContainer& configuration) {
  m_devices->updateDeviceConfiguration(deviceId, configuration);
  // Nothing is written in it: announce needs a transaction to post after. The device is read again
  // here so that observers get the new configuration.
  database::CTransaction transaction(*m_dataProvider);
  announce(transaction, getDevice(deviceId), EChangeType::kUpdate);
  transaction.commit();
}

void CDeviceManager::updateDeviceBlacklistState(int deviceId, bool blacklist) {
  database::inTransaction(*m_dataProvider, [&](database::CTransaction& transaction) {
    const auto keywords = m_dataProvider->getKeywordRequester();
    // Taken first, so that the list of keywords below is read, and each state changed, under the
    // lock.
    keywords->lockDeviceKeywords({deviceId});
    m_devices->updateDeviceBlacklistState(deviceId, blacklist);
    std::vector<int> keywordIds;
    for (const auto& keyword : m_keywordManager->getKeywords(deviceId)) {
      keywords->updateKeywordBlacklistState(keyword->id(), blacklist);
      keywordIds.push_back(keyword->id());
    }
    // Lifting a blacklist ends with the states: it brings no values back and announces nothing.
    if (blacklist) {
      const auto acquisitions = m_dataProvider->getAcquisitionRequester();
      // The summaries go inside the transaction, with the change of state; the values, which may
      // be many, follow after the commit.
      for (const int keywordId : keywordIds)
        acquisitions->removeKeywordSummaries(keywordId);
      // By now the device is blacklisted, so a lookup without the flag would leave it out.
      announce(transaction, m_devices->getDevice(deviceId, /*blacklistedIncluded*/ true), EChangeType::kBlacklist);
      removeValuesAfterCommit(transaction, acquisitions, std::move(keywordIds));
    }
    transaction.commit();
  });
}

void CDeviceManager::createDeviceStateKeywords(int deviceId, const EDeviceState& state,
                                               const std::string& /*customMessageId*/,
                                               const shared::CDataContainer& data) {
  namespace historization = shared::plugin::vPluginApi::historization;
  historization::CDeviceState stateKeyword("deviceState", EKeywordAccessMode::kGet);
  historization::CDeviceStateMessage messageKeyword("deviceStateMessage", EKeywordAccessMode::kGet);
  stateKeyword.set(state);
  messageKeyword.set(data);

  database::CTransaction transaction(*m_dataProvider);
  // Read once, so that the state and its message carry the same date and can be matched.
  const auto now = shared::currentTime::Provider().now();
  storeState(deviceId, stateKeyword, now);
  storeState(deviceId, messageKeyword, now);
  transaction.commit();
}

void CDeviceManager::storeState(int deviceId, const IKeywordManager::IHistorizable& keyword,
                                const boost::posix_time::ptime& now) {
  // A lambda because the question is put twice: before the keyword may be added, and again to get
  // the id of what was added.
  const auto declared = [&] {
    return m_keywordManager->getDeviceKeywordsWithCapacity(deviceId, keyword.getCapacity().getName(),
                                                           keyword.getAccessMode());
  };
  // Looks for capacity and access mode, not for the name. A device that already declares the same
  // capacity under a name of its own gets no second keyword, and its own one receives the value.
  if (declared().empty())
    m_keywordManager->addKeyword(deviceId, keyword);
  // If several keywords of the device fit, each of them gets the value.
  for (const auto& stored : declared())
    m_dataProvider->getAcquisitionRequester()->saveData(stored->id(), keyword.formatValue(), now);
}

// The keywords' values go in steps once the device has, as their removal waits for the commit of a transaction.
void CDeviceManager::removeDevice(int deviceId) {
  // Kept outside the lambda, as the ids are needed after the commit, when the keywords can no
  // longer be listed.
  IKeywordManager::Keywords keywords;
  database::inTransaction(*m_dataProvider, [&](database::CTransaction& transaction) {
    m_dataProvider->getKeywordRequester()->lockDeviceKeywords({deviceId});
    // Read before the removal, since the announcement carries the record. Blacklisted devices are
    // included, so they can be removed too.
    const auto device = m_devices->getDevice(deviceId, /*blacklistedIncluded*/ true);
    keywords = m_keywordManager->getKeywords(deviceId);
    for (const auto& keyword : keywords)
      m_keywordManager->removeKeyword(keyword->id());
    m_devices->removeDevice(deviceId);
    announce(transaction, device, EChangeType::kDelete);
    transaction.commit();
  });
  removeValues(keywords);
}

void CDeviceManager::removeDevice(int pluginId, const std::string& deviceName) {
  // A blacklisted device is left out of this search by name; it is removed by its id.
  removeDevice(getDeviceInPlugin(pluginId, deviceName, /*blacklistedIncluded*/ false)->id());
}

void CDeviceManager::removeAllDeviceForPlugin(int pluginId) {
  IKeywordManager::Keywords keywords;
  // Spans all the devices of the plugin, so its single commit comes after the last of them.
  database::CTransaction transaction(*m_dataProvider);
  for (const auto& device : m_devices->getDevices(pluginId, /*blacklistedIncluded*/ true)) {
    // Collected before removeDevice takes the keywords away.
    const auto ofDevice = m_keywordManager->getKeywords(device->id());
    keywords.insert(keywords.end(), ofDevice.begin(), ofDevice.end());
    removeDevice(device->id());
  }
  transaction.commit();
  // removeDevice has already asked for this for each device, but with the transaction above still
  // open, so it is asked again after the commit.
  removeValues(keywords);
}

void CDeviceManager::removeValues(const IKeywordManager::Keywords& keywords) {
  for (const auto& keyword : keywords)
    m_dataProvider->getAcquisitionRequester()->removeValuesInSteps(keyword->id());
}

// Empties the history and leaves the device and its keywords in place. The data goes at once,
// inside the transaction, not in steps.
void CDeviceManager::cleanupDevice(int deviceId) {
  database::CTransaction transaction(*m_dataProvider);
  for (const auto& keyword : m_keywordManager->getKeywords(deviceId))
    m_dataProvider->getAcquisitionRequester()->removeKeywordData(keyword->id());
  transaction.commit();
}

// When every moved keyword is the source's, which goes with the first transaction, its history moves in steps that
// make way for other writers, and the reads of the targets' histories wait for the last; any other merge is done at
// once, as the source's keywords and the moved ones may then be read or written meanwhile.
void CDeviceManager::mergeDevices(int sourceId, int targetId,
                                  const std::vector<KeywordCorrespondence>& correspondences) {
  // Otherwise the last step would remove the very device that was to be kept.
  if (sourceId == targetId)
    throw CInvalidParameter("targetDeviceId : a device can not be merged with itself");

  VIRELO_LOG(information) << "Starting merging 2 devices...";
  const auto acquisitions = m_dataProvider->getAcquisitionRequester();
  database::CTransaction transaction(*m_dataProvider);
  m_dataProvider->getKeywordRequester()->lockDeviceKeywords({sourceId, targetId});
  const auto sourceKeywords = m_keywordManager->getKeywords(sourceId);
  std::set<int> ofSource, unmoved;
  for (const auto& keyword : sourceKeywords)
    ofSource.insert(keyword->id());
  unmoved = ofSource;
  // With no correspondence there is nothing to move, and the merge takes the branch that cleans up
  // at once.
  bool inSteps = !correspondences.empty();
  for (const auto& correspondence : correspondences) {
    // One foreign keyword decides for all. With source keywords 1, 2 and 3, the pairs 1 to 10 and
    // 2 to 11 leave inSteps true and unmoved {3}; a further pair 7 to 12 makes inSteps false for
    // the three pairs.
    inSteps = inSteps && ofSource.count(correspondence.from) > 0;
    unmoved.erase(correspondence.from);
  }
  // A loop of its own, as the first move may only start when all the pairs have been seen and
  // inSteps is final.
  for (const auto& correspondence : correspondences)
    mergeKeyword(transaction, correspondence, targetId, inSteps);
  // The target takes over the name of the source, which has to be read before the source is
  // removed.
  m_devices->updateDeviceName(targetId, getDevice(sourceId)->name());
  if (inSteps) {
    // The history of the keywords that no correspondence moves goes as a removal's does.
    for (const int keywordId : unmoved)
      acquisitions->removeKeywordSummaries(keywordId);
    removeValuesAfterCommit(transaction, acquisitions, std::vector<int>(unmoved.begin(), unmoved.end()));
    // The requester is captured by value, so it is still alive when this runs, after the method's
    // own variables may be gone.
    transaction.atEnd([acquisitions] {
      try {
        acquisitions->finishMoves();
      } catch (const std::exception& error) {
        // The merge itself is stored by then and can't be taken back, so the error goes no further
        // than the log.
        VIRELO_LOG(error) << "Fail to move the history of a merge, left to the next sweep : " << error.what();
      }
    });
  } else {
    cleanupDevice(sourceId);  // the history that no correspondence moved goes with its keywords
  }
  // Goes to the requester and not to this class's removeDevice, so a merge posts no deletion. It
  // comes last, as the steps above still read the source.
  m_devices->removeDevice(sourceId);
  transaction.commit();
  VIRELO_LOG(information) << "Device merge done...";
}

void CDeviceManager::mergeKeyword(database::CTransaction& transaction, const KeywordCorrespondence& correspondence,
                                  int targetId, bool inSteps) {
  const auto keywords = m_dataProvider->getKeywordRequester();
  // These checks run for each pair in turn, inside the caller's transaction: a bad second pair
  // throws before the commit, when the first has already been handled.
  if (correspondence.from == correspondence.to)
    throw CInvalidParameter("to : a keyword can not be merged with itself");
  if (keywords->getKeyword(correspondence.to)->deviceId() != targetId)
    throw CInvalidParameter(shared::concat("to : ", correspondence.to, " is not a keyword of the target device"));

  // Both are read before the move, while the two histories are still apart.
  const auto moved = lastValueOf(*keywords, correspondence.from);
  const auto kept = lastValueOf(*keywords, correspondence.to);
  const auto acquisitions = m_dataProvider->getAcquisitionRequester();
  if (inSteps)
    acquisitions->beginMove(transaction, correspondence.from, correspondence.to);
  else
    acquisitions->moveAllData(correspondence.from, correspondence.to);
  // The newer value becomes the target's last one, and a tie goes to the moved one. Moved 10:05
  // against kept 10:00 updates the target; moved 09:00 against kept 10:00 leaves it. Without a
  // moved value nothing changes, and without a kept one the moved value is taken.
  if (moved && (!kept || moved->date() >= kept->date()))
    keywords->updateLastValue(correspondence.to, moved->date(), moved->value());
}

}  // namespace dataAccessLayer
