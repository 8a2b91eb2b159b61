#pragma once

#include "server/web/rest/service/IRestService.h"

namespace database {
class IDataProvider;
}

namespace web::rest::service {

/// "page": the pages of the dashboard, and the widgets of each.
class CPage : public IRestService {
public:
  explicit CPage(boost::shared_ptr<database::IDataProvider> dataProvider) : m_dataProvider(std::move(dataProvider)) {}

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getAllPages() const;
  Answer getOnePage(const Words& words) const;
  Answer createPage(const Words& words, const std::string& body) const;
  Answer replaceAllPages(const Words& words, const std::string& body) const;
  Answer replacePage(const Words& words, const std::string& body) const;
  Answer deletePage(const Words& words) const;
  Answer deleteAllPages() const;

  Answer getPageWidgets(const Words& words) const;
  Answer addWidgetForPage(const Words& words, const std::string& body) const;
  Answer replaceAllWidgetsForPage(const Words& words, const std::string& body) const;
  Answer deleteAllWidgetsForPage(const Words& words) const;

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
};

}  // namespace web::rest::service
