#include "server/web/rest/service/Page.h"

#include "server/database/IDataProvider.h"
#include "server/database/IPageRequester.h"
#include "server/database/IWidgetRequester.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/TransactionalMethod.h"
#include "server/web/rest/service/Widget.h"

namespace web::rest::service {

namespace entities = database::entities;

void CPage::configureDispatcher(CRestDispatcher& dispatcher) {
  const auto transactional = transactionalMethod(m_dataProvider);
  Routes routes(dispatcher, *this, "page");
  routes.get("", &CPage::getAllPages);
  routes.get("*", &CPage::getOnePage);
  routes.get("*/widget", &CPage::getPageWidgets);
  routes.post("", &CPage::createPage, transactional, "unknown exception in creating a new page");
  routes.put("", &CPage::replaceAllPages, transactional, "unknown exception in updating all pages");
  routes.put("*", &CPage::replacePage, transactional, "unknown exception in replacing a page");
  routes.remove("*", &CPage::deletePage, transactional, "unknown exception in deleting a page");
  routes.remove("", &CPage::deleteAllPages, transactional, "unknown exception in deleting all pages");
  routes.post("*/widget", &CPage::addWidgetForPage, transactional, "unknown exception in creating a new widget");
  routes.put("*/widget", &CPage::replaceAllWidgetsForPage, transactional, "unknown exception in creating a new widget");
  routes.remove("*/widget", &CPage::deleteAllWidgetsForPage, transactional, "unknown exception page rest method");
}

Answer CPage::getAllPages() const {
  return generateSuccessJson("page", m_dataProvider->getPageRequester()->getPagesAsJson());
}

Answer CPage::getOnePage(const Words& words) const {
  return generateSuccess(m_dataProvider->getPageRequester()->getPage(toId(words[1])));
}

Answer CPage::createPage(const Words&, const std::string& body) const {
  const auto page = parseBody<entities::CPage>(body);
  if (page.name().empty())
    return generateError("A page must have a name");
  const auto pages = m_dataProvider->getPageRequester();
  return generateSuccess(pages->getPage(pages->addPage(page.name(), page.pageOrder())));
}

Answer CPage::replaceAllPages(const Words&, const std::string& body) const {
  const auto pages = m_dataProvider->getPageRequester();
  pages->removeAllPages();
  for (const auto& page : parseList<entities::CPage>(body))
    pages->addPage(page);
  return getAllPages();
}

Answer CPage::replacePage(const Words& words, const std::string& body) const {
  const int id = toId(words[1]);
  const auto page = parseBody<entities::CPage>(body);
  if (page.id() != id || id <= 0)
    return generateError("The page to replace must have a valid id");

  m_dataProvider->getPageRequester()->updatePage(id, page.name(), page.pageOrder());
  return getOnePage(words);
}

Answer CPage::deletePage(const Words& words) const {
  const int id = toId(words[1]);
  m_dataProvider->getWidgetRequester()->removeWidgetsInPage(id);
  m_dataProvider->getPageRequester()->removePage(id);
  return generateSuccess();
}

Answer CPage::deleteAllPages() const {
  m_dataProvider->getWidgetRequester()->removeAllWidgets();
  m_dataProvider->getPageRequester()->removeAllPages();
  return generateSuccess();
}

Answer CPage::getPageWidgets(const Words& words) const {
  return generateSuccessJson("widget", m_dataProvider->getWidgetRequester()->getWidgetsForPageAsJson(toId(words[1])));
}

// Here and below, a widget goes to the page that its own idPage names, whichever page the URL names.
Answer CPage::addWidgetForPage(const Words&, const std::string& body) const {
  const auto widget = parseBody<entities::CWidget>(body);
  requireStorable(widget, *m_dataProvider);
  const auto widgets = m_dataProvider->getWidgetRequester();
  return generateSuccess(widgets->getWidget(widgets->addWidget(widget)));
}

Answer CPage::replaceAllWidgetsForPage(const Words& words, const std::string& body) const {
  const auto widgets = m_dataProvider->getWidgetRequester();
  widgets->removeWidgetsInPage(toId(words[1]));
  for (const auto& widget : parseList<entities::CWidget>(body)) {
    requireStorable(widget, *m_dataProvider);
    widgets->addWidget(widget);
  }
  return generateSuccess();
}

Answer CPage::deleteAllWidgetsForPage(const Words& words) const {
  m_dataProvider->getWidgetRequester()->removeWidgetsInPage(toId(words[1]));
  return generateSuccess();
}

}  // namespace web::rest::service
