#pragma once

#include <functional>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "server/database/common/adapters/ValueAdapters.h"
#include "server/database/entities/Entities.h"

namespace database::common::adapters {

/// Fills records from the rows of one result, whose columns it matches with their fields once, ignoring case.
class CEntityReader {
public:
  CEntityReader(const IResultHandler& rows, const entities::FieldList& fields);

  /// Defines the fields that have a column. `record` is new, and of the type that `fields` describes.
  void read(entities::CEntity& record) const;

private:
  const IResultHandler& m_rows;
  std::vector<const entities::FieldDescription*> m_fieldOfColumn;  // null for an unknown column
};

/// Makes one record of each row. NULL reads as the field's default, which for a date is the time of the select.
template <typename Entity>
class CEntityAdapter : public CCollectingAdapter<boost::shared_ptr<Entity>> {
public:
  bool adapt(IResultHandler& rows) override {
    if (rows.getColumnCount() == 0)
      return false;
    const Entity blank;  // copying it spares each row a look at the clock
    const CEntityReader reader(rows, blank.fieldList());
    forEachReadableRow(rows, [&] {
      auto record = boost::make_shared<Entity>(blank);
      reader.read(*record);
      this->m_results.push_back(std::move(record));
    });
    return true;
  }
};

using CPluginAdapter = CEntityAdapter<entities::CPlugin>;
using CConfigurationAdapter = CEntityAdapter<entities::CConfiguration>;
using CDeviceAdapter = CEntityAdapter<entities::CDevice>;
using CKeywordAdapter = CEntityAdapter<entities::CKeyword>;
using CPageAdapter = CEntityAdapter<entities::CPage>;
using CWidgetAdapter = CEntityAdapter<entities::CWidget>;
using CPluginEventLoggerAdapter = CEntityAdapter<entities::CPluginEventLogger>;
using CEventLoggerAdapter = CEntityAdapter<entities::CEventLogger>;
using CAcquisitionAdapter = CEntityAdapter<entities::CAcquisition>;
using CAcquisitionSummaryAdapter = CEntityAdapter<entities::CAcquisitionSummary>;
using CRuleAdapter = CEntityAdapter<entities::CRule>;
using CRecipientAdapter = CEntityAdapter<entities::CRecipient>;
using CRecipientFieldAdapter = CEntityAdapter<entities::CRecipientField>;

}  // namespace database::common::adapters
