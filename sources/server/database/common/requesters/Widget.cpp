/*
 * Keeps the widgets of pages in their table. Adding, reading, changing and removing all go through
 * one table object, which is given the columns, values and conditions and runs the statements on
 * the engine. The lists, as entities or as ready JSON, pass through two private helpers that fix
 * their order, and the changes of single columns pass through a third that insists on a changed
 * row. The class is hidden in this unit, so callers get it from the factory function at the end.
 */
#include "server/database/IWidgetRequester.h"
#include "server/database/common/requesters/Table.h"

namespace database::common::requesters {
namespace {

using tables::kWidget;

class CWidgetRequester : public IWidgetRequester {
public:
  CWidgetRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor)
      : m_widgets(engine, kWidget, std::move(floor)) {}

  int addWidget(const entities::CWidget& widget) override {
    const CTable::Row row{{kWidget.idPage, widget.idPage()},
                          {kWidget.type, widget.type()},
                          {kWidget.sizeX, widget.sizeX()},
                          {kWidget.sizeY, widget.sizeY()},
                          {kWidget.position, widget.position()},
                          {kWidget.title, widget.title()},
                          {kWidget.configuration, widget.configuration()}};
    // Id 0 stands for no id: such a widget is inserted without one, while a widget with id 12 is
    // stored under 12.
    return widget.id() != 0 ? m_widgets.insertWithId(widget.id(), row) : m_widgets.insert(row);
  }

  boost::shared_ptr<entities::CWidget> getWidget(int widgetId) const override {
    return m_widgets.get({{kWidget.id, widgetId}}, "Cannot retrieve Widget Id=", widgetId, " in database");
  }

  boost::shared_ptr<entities::CWidget> findWidget(int widgetId) const override {
    return m_widgets.readFirst(*m_widgets.select({{kWidget.id, widgetId}}));
  }

  // Empty conditions select the widgets of every page.
  Widgets getWidgets() const override { return list({}); }

  Widgets getWidgetsForPage(int pageId) const override { return list({{kWidget.idPage, pageId}}); }

  JsonPages getWidgetsAsJson() const override { return listAsJson({}); }

  JsonPages getWidgetsForPageAsJson(int pageId) const override { return listAsJson({{kWidget.idPage, pageId}}); }

  void updateWidgetConfiguration(int widgetId, const std::string& configuration) override {
    update(widgetId, {{kWidget.configuration, configuration}});
  }

  void updateWidgetSize(int widgetId, int sizeX, int sizeY) override {
    update(widgetId, {{kWidget.sizeX, sizeX}, {kWidget.sizeY, sizeY}});
  }

  void updateWidgetPosition(int widgetId, int position) override { update(widgetId, {{kWidget.position, position}}); }

  void updateWidget(const entities::CWidget& widget, bool createIfMissing) override {
    // The id is required before anything is read or written, and the same condition then serves
    // both the test for the row and its update.
    const Conditions thisWidget{{kWidget.id, requireId(widget.id)}};
    // A missing row is inserted whole, under the widget's own id. Without createIfMissing the
    // update below runs whether or not the row is there.
    if (createIfMissing && !m_widgets.contains(thisWidget)) {
      addWidget(widget);
      return;
    }
    // The fields themselves are passed, not their values as in addWidget, so that the table can
    // tell which of them are defined.
    m_widgets.updateDefined({{kWidget.type, widget.type, "Failed to update name"},
                             {kWidget.idPage, widget.idPage, "Failed to update id page"},
                             {kWidget.configuration, widget.configuration, "Failed to update configuration"},
                             {kWidget.position, widget.position, "Failed to update Position"},
                             {kWidget.sizeX, widget.sizeX, "Failed to update Size X"},
                             {kWidget.sizeY, widget.sizeY, "Failed to update Size Y"},
                             {kWidget.title, widget.title, "Failed to update Title"}},
                            thisWidget);
  }

  // Removing one widget must change a row, whereas the two removals below accept that there was
  // nothing to remove, as for a page without widgets.
  void removeWidget(int widgetId) override { requireChange(m_widgets.remove({{kWidget.id, widgetId}})); }

  void removeWidgetsInPage(int pageId) override { m_widgets.remove({{kWidget.idPage, pageId}}); }

  void removeAllWidgets() override { m_widgets.remove({}); }

private:
  JsonPages listAsJson(const Conditions& conditions) const {
    return m_widgets.listAsJsonPages({}, conditions, kWidget.position, CQuery::kAsc, kWidget.id);
  }

  // The id is the second sort key, so that widgets sharing a position still come in a fixed order.
  // listAsJson sorts by the same keys, which keeps both forms of a list alike.
  Widgets list(const Conditions& conditions) const {
    return m_widgets.list(conditions, kWidget.position, CQuery::kAsc, kWidget.id);
  }

  void update(int widgetId, const CTable::Row& values) const {
    requireChange(m_widgets.update(values, {{kWidget.id, widgetId}}));
  }

  const CEntityTable<entities::CWidget> m_widgets;
};

}  // namespace

boost::shared_ptr<IWidgetRequester> makeWidgetRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CWidgetRequester>(engine, std::move(floor));
}

}  // namespace database::common::requesters
