#include "server/web/rest/service/Widget.h"

#include <set>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "server/database/IDataProvider.h"
#include "server/database/IPageRequester.h"
#include "server/database/IWidgetRequester.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/TransactionalMethod.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::rest::service {

namespace entities = database::entities;
namespace fs = boost::filesystem;

namespace {

void requireItsPage(const entities::CWidget& widget, const database::IDataProvider& dataProvider) {
  const int page = widget.idPage();
  if (!dataProvider.getPageRequester()->findPage(page))
    throw shared::exception::CException("The page " + std::to_string(page) + " of the widget does not exist");
}

void requirePositiveId(int id) {
  if (id < 0)
    throw shared::exception::CException("A widget's id must be positive, not " + std::to_string(id));
}

}  // namespace

void requireStorable(const entities::CWidget& widget, const database::IDataProvider& dataProvider) {
  if (widget.id.isDefined())
    requirePositiveId(widget.id());
  requireItsPage(widget, dataProvider);
}

void CWidget::configureDispatcher(CRestDispatcher& dispatcher) {
  const auto transactional = transactionalMethod(m_dataProvider);
  Routes routes(dispatcher, *this, "widget");
  routes.get("", &CWidget::getWidgetList);
  routes.get("*", &CWidget::getOneWidget, "unknown exception in retrieving one widget");
  routes.get("package", &CWidget::findWidgetPackages, "unknown exception in finding wWidget packages");
  routes.post("", &CWidget::createWidget, transactional, "unknown exception in creating a new widget");
  routes.put("*", &CWidget::updateOneWidget, transactional, "unknown exception in updating a widget value");
  routes.remove("", &CWidget::deleteAllWidgets, transactional, "unknown exception in deleting all widgets");
  routes.remove("*", &CWidget::deleteOneWidget, transactional, "unknown exception in deleting one widget");
}

Answer CWidget::getWidgetList() const {
  return generateSuccessJson("widget", m_dataProvider->getWidgetRequester()->getWidgetsAsJson());
}

Answer CWidget::getOneWidget(const Words& words) const {
  return generateSuccess(m_dataProvider->getWidgetRequester()->getWidget(toId(words[1])));
}

Answer CWidget::findWidgetPackages() const {
  const auto folder = fs::path(m_webServerPath) / "widgets";
  if (!fs::is_directory(folder))
    return generateError(folder.string() + " is not a valid directory.");

  // One broken package must not hide the others from the client.
  std::vector<shared::CDataContainer> packages;
  for (const auto& entry : std::set<fs::path>(fs::directory_iterator(folder), {})) {
    const auto description = entry / "package.json";
    if (!fs::is_regular_file(description))
      continue;
    try {
      shared::CDataContainer package;
      package.deserializeFromFile(description.string());
      packages.push_back(std::move(package));
    } catch (const std::exception& error) {
      VIRELO_LOG(warning) << "The widget package " << entry.filename().string()
                          << " is left out : " << shared::exception::describe(error);
    }
  }
  return generateSuccess("package", packages);
}

Answer CWidget::createWidget(const Words&, const std::string& body) const {
  const auto widget = parseBody<entities::CWidget>(body);
  requireStorable(widget, *m_dataProvider);
  const auto widgets = m_dataProvider->getWidgetRequester();
  return generateSuccess(widgets->getWidget(widgets->addWidget(widget)));
}

Answer CWidget::updateOneWidget(const Words& words, const std::string& body) const {
  const auto widget = parseBody<entities::CWidget>(body);
  if (widget.id() != toId(words[1]))
    return generateError("The widget from URL is different than request content one");

  const auto widgets = m_dataProvider->getWidgetRequester();
  const bool isNew = widget.id() != 0 && !widgets->findWidget(widget.id());  // 0: no id to update
  if (isNew)
    requireStorable(widget, *m_dataProvider);
  else if (widget.idPage.isDefined())
    requireItsPage(widget, *m_dataProvider);
  widgets->updateWidget(widget, /*createIfMissing*/ true);
  return getOneWidget(words);
}

Answer CWidget::deleteAllWidgets() const {
  m_dataProvider->getWidgetRequester()->removeAllWidgets();
  return generateSuccess();
}

Answer CWidget::deleteOneWidget(const Words& words) const {
  m_dataProvider->getWidgetRequester()->removeWidget(toId(words[1]));
  return generateSuccess();
}

}  // namespace web::rest::service
