/*
 * Stores new values of keywords and tells observers about them once they are committed. Both
 * saveData methods and saveDeviceData differ only in how a value finds its keyword: by one id, by
 * parallel lists, or by name within a device. Each passes that difference as a lambda to
 * saveMessage, which formats the values, opens the transaction, runs the lambda, queues the
 * notifications and commits.
 */
#include "server/dataAccessLayer/AcquisitionHistorizer.h"

#include "server/dataAccessLayer/Announce.h"
#include "server/notification/acquisition/Notification.h"
#include "server/notification/summary/Notification.h"
#include "shared/Log.h"
#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"

namespace dataAccessLayer {

using shared::plugin::vPluginApi::EHistoryDepth;
using shared::plugin::vPluginApi::EMeasureType;

namespace {

using IHistorizable = IAcquisitionHistorizer::IHistorizable;

// The result borrows from data, which must outlive it. No element may be null, as saveMessage
// dereferences each one.
std::vector<const IHistorizable*> pointersTo(const std::vector<boost::shared_ptr<const IHistorizable>>& data) {
  std::vector<const IHistorizable*> values;
  values.reserve(data.size());
  for (const auto& each : data)
    values.push_back(each.get());
  return values;
}

}  // namespace

CAcquisitionHistorizer::CAcquisitionHistorizer(boost::shared_ptr<database::IDataProvider> dataProvider)
    : m_dataProvider(std::move(dataProvider)), m_acquisitions(m_dataProvider->getAcquisitionRequester()) {}

void CAcquisitionHistorizer::saveData(int keywordId, const IHistorizable& data) {
  saveMessage({&data}, [&](Values& values, const auto& now) {
    // saveMessage was given one pointer, so there is exactly one value here, whose id is still 0.
    values.front().keywordId = keywordId;
    return m_acquisitions->saveMessage(std::move(values), now);
  });
}

void CAcquisitionHistorizer::saveData(const std::vector<int>& keywordIds,
                                      const std::vector<boost::shared_ptr<const IHistorizable>>& data) {
  // Checked before anything is formatted or stored, since the loop below reads keywordIds by the
  // index of the value.
  if (keywordIds.size() != data.size())
    throw shared::exception::CInvalidParameter("data : there must be one value for each keyword");
  saveMessage(pointersTo(data), [&](Values& values, const auto& now) {
    for (std::size_t index = 0; index < values.size(); ++index)
      values[index].keywordId = keywordIds[index];
    return m_acquisitions->saveMessage(std::move(values), now);
  });
}

void CAcquisitionHistorizer::saveDeviceData(int deviceId,
                                            const std::vector<boost::shared_ptr<const IHistorizable>>& data) {
  std::vector<std::string> names;
  names.reserve(data.size());
  // Position links a name to its value: names[2] belongs to values[2], and the result is read back
  // by the same index. The keyword ids stay 0 here, as the requester is given the device and the
  // names instead.
  for (const auto& each : data)
    names.push_back(each->getKeyword());
  saveMessage(pointersTo(data), [&](Values& values, const auto& now) {
    auto stored = m_acquisitions->saveDeviceMessage(deviceId, names, std::move(values), now);
    for (std::size_t index = 0; index < stored.size(); ++index) {
      // An entry without acquisition was not stored. The others of the message still are, so this
      // is logged and not thrown.
      if (!stored[index].acquisition)
        VIRELO_LOG(debug) << "Cannot historize data of blacklist keyword : " << names[index];
    }
    return stored;
  });
}

// The clock is read inside the transaction, or a value that had to wait could land behind a later one. The values are
// formatted before it, as that copies them, and a value may be large; the database takes them on without a copy.
template <typename Store>
void CAcquisitionHistorizer::saveMessage(const std::vector<const IHistorizable*>& data, const Store& store) {
  Values values;
  values.reserve(data.size());
  for (const auto* each : data) {
    // The 0 is a placeholder for the keyword id, which the store lambda fills in when it knows it.
    values.push_back({0, each->formatValue(), each->getMeasureType() == EMeasureType::kIncrement,
                      each->getHistoryDepth() != EHistoryDepth::kNoHistory});
  }

  database::CTransaction transaction(*m_dataProvider);
  Stored stored = store(values, shared::currentTime::Provider().now());
  for (auto& [acquisition, summaries] : stored) {
    // Nothing was stored for this value, so there is nothing to announce.
    if (!acquisition)
      continue;
    const int keywordId = acquisition->keywordId();
    announce(transaction, boost::make_shared<notification::acquisition::CNotification>(keywordId, acquisition));
    // Moving is allowed as stored is this method's own and each entry is visited once. Without
    // summaries, observers get the acquisition alone.
    if (!summaries.empty())
      announce(transaction, boost::make_shared<notification::summary::CNotification>(std::move(summaries)));
  }
  transaction.commit();
}

}  // namespace dataAccessLayer
