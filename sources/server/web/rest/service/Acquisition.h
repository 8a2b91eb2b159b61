#pragma once

#include "server/database/entities/Enums.h"
#include "server/web/rest/service/IRestService.h"

namespace database {
class IDataProvider;
}

namespace web::rest::service {

/// Reads what the keywords hold: last values, descriptions, histories and summaries.
class CAcquisition : public IRestService {
public:
  explicit CAcquisition(boost::shared_ptr<database::IDataProvider> dataProvider);

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getKeywordLastValue(const Words& words) const;
  Answer getKeywordListLastValue(const Words& words, const std::string& body) const;
  Answer getKeywordInfo(const Words& words, const std::string& body) const;
  Answer getKeywordListInfo(const Words& words, const std::string& body) const;
  Answer getKeywordAcquisitions(const Words& words) const;
  Answer getKeywordSummaries(const Words& words, const database::entities::EAcquisitionSummaryType& type) const;

  /// The success answer with a member for each label of each keyword, under its id. A label that is unknown or can't be
  /// read is logged and left out.
  Answer answerKeywordsInfo(const std::vector<int>& keywordIds, const std::vector<std::string>& labels) const;

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
};

}  // namespace web::rest::service
