#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The widgets on the pages of the dashboard. Any thread may call. A widget that is not there throws CEmptyResult, a
/// failure of the engine CDatabaseException.
class IWidgetRequester {
public:
  using Widgets = std::vector<boost::shared_ptr<entities::CWidget>>;

  virtual ~IWidgetRequester() = default;

  /// Returns the widget's id, which is the record's unless that is 0.
  virtual int addWidget(const entities::CWidget& widget) = 0;

  virtual boost::shared_ptr<entities::CWidget> getWidget(int widgetId) const = 0;
  /// Null when there is no such widget.
  virtual boost::shared_ptr<entities::CWidget> findWidget(int widgetId) const = 0;
  /// Both by position.
  virtual Widgets getWidgets() const = 0;
  virtual Widgets getWidgetsForPage(int pageId) const = 0;
  /// The same lists as the JSON arrays of the records.
  virtual JsonPages getWidgetsAsJson() const = 0;
  virtual JsonPages getWidgetsForPageAsJson(int pageId) const = 0;

  virtual void updateWidgetConfiguration(int widgetId, const std::string& configuration) = 0;
  virtual void updateWidgetSize(int widgetId, int sizeX, int sizeY) = 0;
  virtual void updateWidgetPosition(int widgetId, int position) = 0;
  /// Writes the fields that are defined. Throws CDatabaseException without an id, or for a widget that stays missing.
  virtual void updateWidget(const entities::CWidget& widget, bool createIfMissing) = 0;

  virtual void removeWidget(int widgetId) = 0;
  virtual void removeWidgetsInPage(int pageId) = 0;
  virtual void removeAllWidgets() = 0;
};

}  // namespace database
