#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The pages of the dashboard; their widgets are not touched. Any thread may call. A page that is not there throws
/// CEmptyResult, a failure of the engine CDatabaseException.
class IPageRequester {
public:
  virtual ~IPageRequester() = default;

  /// Both return the page's id, which is the record's if that is defined.
  virtual int addPage(const entities::CPage& page) = 0;
  virtual int addPage(const std::string& name, int pageOrder) = 0;

  virtual boost::shared_ptr<entities::CPage> getPage(int pageId) const = 0;
  /// Null when there is no such page.
  virtual boost::shared_ptr<entities::CPage> findPage(int pageId) const = 0;
  /// By pageOrder.
  virtual std::vector<boost::shared_ptr<entities::CPage>> getPages() const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getPagesAsJson() const = 0;

  virtual void updatePage(int pageId, const std::string& name, int pageOrder) = 0;
  virtual void removePage(int pageId) = 0;
  virtual void removeAllPages() = 0;
};

}  // namespace database
