#pragma once

#include "server/web/rest/service/IRestService.h"

namespace database {
class IDataProvider;
namespace entities {
struct CWidget;
}
}  // namespace database

namespace web::rest::service {

/// "widget": the widgets of all pages, and the widget packages that the web site holds.
class CWidget : public IRestService {
public:
  CWidget(boost::shared_ptr<database::IDataProvider> dataProvider, std::string webServerPath)
      : m_dataProvider(std::move(dataProvider)), m_webServerPath(std::move(webServerPath)) {}

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getWidgetList() const;
  Answer getOneWidget(const Words& words) const;
  Answer findWidgetPackages() const;
  Answer createWidget(const Words& words, const std::string& body) const;
  Answer updateOneWidget(const Words& words, const std::string& body) const;
  Answer deleteAllWidgets() const;
  Answer deleteOneWidget(const Words& words) const;

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const std::string m_webServerPath;
};

/// Throws, with the reason as its text, unless the widget may be stored as a new one: its page must exist, and the id
/// that it brings, if any, must be positive.
void requireStorable(const database::entities::CWidget& widget, const database::IDataProvider& dataProvider);

}  // namespace web::rest::service
