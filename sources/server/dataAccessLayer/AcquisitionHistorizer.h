#pragma once

#include "server/dataAccessLayer/IAcquisitionHistorizer.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IDataProvider.h"
#include "server/database/Transaction.h"

namespace dataAccessLayer {

class CAcquisitionHistorizer : public IAcquisitionHistorizer {
public:
  explicit CAcquisitionHistorizer(boost::shared_ptr<database::IDataProvider> dataProvider);

  void saveData(int keywordId, const IHistorizable& data) override;
  void saveData(const std::vector<int>& keywordIds,
                const std::vector<boost::shared_ptr<const IHistorizable>>& data) override;

private:
  /// One value for each keyword, stored in one transaction and announced after its commit.
  void saveMessage(const std::vector<int>& keywordIds, const std::vector<const IHistorizable*>& data);

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<database::IAcquisitionRequester> m_acquisitions;
};

}  // namespace dataAccessLayer
