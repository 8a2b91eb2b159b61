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
  const auto value = data.formatValue();
  database::CTransaction transaction(*m_dataProvider);
  store(transaction, keywordId, data, value, shared::currentTime::Provider().now());
  transaction.commit();
}

void CAcquisitionHistorizer::saveData(const std::vector<int>& keywordIds,
                                      const std::vector<boost::shared_ptr<const IHistorizable>>& data) {
  if (keywordIds.size() != data.size())
    throw shared::exception::CInvalidParameter("data : there must be one value for each keyword");
  std::vector<std::string> values;
  values.reserve(data.size());
  for (const auto& each : data)
    values.push_back(each->formatValue());

  database::CTransaction transaction(*m_dataProvider);
  const auto now = shared::currentTime::Provider().now();
  for (std::size_t index = 0; index < keywordIds.size(); ++index)
    store(transaction, keywordIds[index], *data[index], values[index], now);
  transaction.commit();
}

void CAcquisitionHistorizer::store(database::CTransaction& transaction, int keywordId, const IHistorizable& data,
                                   const std::string& value, const boost::posix_time::ptime& dataTime) {
  const auto acquisition = data.getMeasureType() == EMeasureType::kIncrement
                               ? m_acquisitions->incrementData(keywordId, value, dataTime)
                               : m_acquisitions->saveData(keywordId, value, dataTime);
  if (!acquisition)
    return;
  announce(transaction, boost::make_shared<notification::acquisition::CNotification>(keywordId, acquisition));

  if (data.getHistoryDepth() == EHistoryDepth::kNoHistory)
    return;
  if (auto summaries = refreshSummaries(keywordId, dataTime); !summaries.empty())
    announce(transaction, boost::make_shared<notification::summary::CNotification>(std::move(summaries)));
}

// A period gets its first summary from the summary task. Going from the hour up carries the value into the year.
database::IAcquisitionRequester::Summaries CAcquisitionHistorizer::refreshSummaries(
    int keywordId, const boost::posix_time::ptime& dataTime) {
  database::IAcquisitionRequester::Summaries summaries;
  for (const auto& type : m_acquisitions->getExistingSummaryTypes(keywordId, dataTime)) {
    if (auto summary = m_acquisitions->saveSummaryData(keywordId, type, dataTime))
      summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace dataAccessLayer
