#include "server/dataAccessLayer/AcquisitionHistorizer.h"

#include "server/dataAccessLayer/Announce.h"
#include "server/notification/acquisition/Notification.h"
#include "server/notification/summary/Notification.h"
#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"

namespace dataAccessLayer {

using shared::plugin::vPluginApi::EHistoryDepth;
using shared::plugin::vPluginApi::EMeasureType;

CAcquisitionHistorizer::CAcquisitionHistorizer(boost::shared_ptr<database::IDataProvider> dataProvider)
    : m_dataProvider(std::move(dataProvider)), m_acquisitions(m_dataProvider->getAcquisitionRequester()) {}

// The clock is read inside the transaction, or a value that had to wait could land behind a later one. The values are
// formatted before it, as that copies them, and a value may be large.
void CAcquisitionHistorizer::saveData(int keywordId, const IHistorizable& data) {
  saveMessage({keywordId}, {&data});
}

void CAcquisitionHistorizer::saveData(const std::vector<int>& keywordIds,
                                      const std::vector<boost::shared_ptr<const IHistorizable>>& data) {
  if (keywordIds.size() != data.size())
    throw shared::exception::CInvalidParameter("data : there must be one value for each keyword");
  std::vector<const IHistorizable*> values;
  values.reserve(data.size());
  for (const auto& each : data)
    values.push_back(each.get());
  saveMessage(keywordIds, values);
}

void CAcquisitionHistorizer::saveMessage(const std::vector<int>& keywordIds,
                                         const std::vector<const IHistorizable*>& data) {
  std::vector<database::IAcquisitionRequester::MessageValue> values;
  values.reserve(data.size());
  for (std::size_t index = 0; index < data.size(); ++index) {
    values.push_back({keywordIds[index], data[index]->formatValue(),
                      data[index]->getMeasureType() == EMeasureType::kIncrement,
                      data[index]->getHistoryDepth() != EHistoryDepth::kNoHistory});
  }

  database::CTransaction transaction(*m_dataProvider);
  auto stored = m_acquisitions->saveMessage(values, shared::currentTime::Provider().now());
  for (std::size_t index = 0; index < stored.size(); ++index) {
    auto& [acquisition, summaries] = stored[index];
    if (!acquisition)
      continue;
    announce(transaction, boost::make_shared<notification::acquisition::CNotification>(keywordIds[index], acquisition));
    if (!summaries.empty())
      announce(transaction, boost::make_shared<notification::summary::CNotification>(std::move(summaries)));
  }
  transaction.commit();
}

}  // namespace dataAccessLayer
