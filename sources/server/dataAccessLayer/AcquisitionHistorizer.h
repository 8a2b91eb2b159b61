/*
 * Declares the historizer, whose three public methods all go through the one private template. The
 * provider supplies the transactions and the requester does the writing, so both are kept for the
 * life of the object.
 */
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
  void saveDeviceData(int deviceId, const std::vector<boost::shared_ptr<const IHistorizable>>& data) override;

private:
  using Values = std::vector<database::IAcquisitionRequester::MessageValue>;
  using Stored = std::vector<database::IAcquisitionRequester::StoredValue>;

  /// One value for each keyword, stored in one transaction by `store`, and announced after its commit.
  template <typename Store>
  void saveMessage(const std::vector<const IHistorizable*>& data, const Store& store);

  // Must stay above m_acquisitions, which the constructor obtains through this member and not
  // through its parameter, already moved from by then.
  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<database::IAcquisitionRequester> m_acquisitions;
};

}  // namespace dataAccessLayer
