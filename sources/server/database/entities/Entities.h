#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "server/database/entities/Enums.h"
#include "server/database/entities/Field.h"
#include "shared/DataContainer.h"
#include "shared/plugin/vPluginApi/Enums.h"

namespace database::entities {

struct FieldDescription;
using FieldList = std::vector<FieldDescription>;

/// One row of a table, without a lock of its own. In JSON each field goes under its own name.
class CEntity : public shared::IDataContainable {
public:
  /// Writes every field, defined or not.
  void extractContent(shared::CDataContainer& target) const final;

  /// Sets the fields whose keys are present. When one does not convert, those before it stay set.
  void fillFromContent(const shared::CDataContainer& source) final;

  /// Ties the fields to their JSON keys and to their columns.
  virtual const FieldList& fieldList() const = 0;

protected:
  static boost::posix_time::ptime now();
};

/// A plugin instance.
struct CPlugin final : CEntity {
  CField<int> id;
  CField<std::string> displayName;
  CField<std::string> type;
  CField<shared::CDataContainer> configuration;
  CField<bool> autoStart{true};
  CField<EPluginCategory> category;

  const FieldList& fieldList() const override;
};

struct CConfiguration final : CEntity {
  CField<std::string> section;
  CField<std::string> value;
  CField<boost::posix_time::ptime> lastModificationDate{now()};

  const FieldList& fieldList() const override;
};

struct CPage final : CEntity {
  CField<int> id;
  CField<std::string> name;
  CField<int> pageOrder;

  const FieldList& fieldList() const override;
};

struct CWidget final : CEntity {
  CField<int> id;
  CField<int> idPage;
  CField<std::string> type;
  CField<int> sizeX{1};
  CField<int> sizeY{1};
  CField<int> position;
  CField<std::string> title;
  CField<shared::CDataContainer> configuration;

  const FieldList& fieldList() const override;
};

/// An event in the life of a plugin.
struct CPluginEventLogger final : CEntity {
  CField<int> id;
  CField<boost::posix_time::ptime> eventDate{now()};
  CField<std::string> pluginName;
  CField<std::string> pluginVersion;
  CField<EEventType> eventType;
  CField<std::string> message;

  const FieldList& fieldList() const override;
};

/// A system event.
struct CEventLogger final : CEntity {
  CField<int> id;
  CField<boost::posix_time::ptime> date{now()};
  CField<ESystemEventCode> code{ESystemEventCode::kDefaultCode};
  CField<std::string> who;
  CField<std::string> what;

  const FieldList& fieldList() const override;
};

struct CDevice final : CEntity {
  CField<int> id;
  CField<int> pluginId;
  CField<std::string> name;
  CField<std::string> friendlyName;
  CField<std::string> model;
  CField<shared::CDataContainer> details;
  CField<shared::CDataContainer> configuration;
  CField<std::string> type;
  CField<bool> blacklist;

  const FieldList& fieldList() const override;
};

struct CKeyword final : CEntity {
  CField<int> id;
  CField<int> deviceId;
  CField<std::string> capacityName;
  CField<shared::plugin::vPluginApi::EKeywordAccessMode> accessMode;
  CField<std::string> name;
  CField<std::string> friendlyName;
  CField<shared::plugin::vPluginApi::EKeywordDataType> type{shared::plugin::vPluginApi::EKeywordDataType::kString};
  CField<std::string> units;
  CField<shared::CDataContainer> typeInfo;
  CField<shared::plugin::vPluginApi::EMeasureType> measure;
  CField<shared::CDataContainer> details;
  CField<bool> blacklist;
  CField<std::string> lastAcquisitionValue;
  CField<boost::posix_time::ptime> lastAcquisitionDate{now()};
  CField<shared::plugin::vPluginApi::EHistoryDepth> historyDepth;
  /// The row's text of lastAcquisitionDate when it is no date that the server reads, such as one that another writer
  /// stored; lastAcquisitionDate is then not-a-date-time, and the JSON forms give the text.
  std::optional<std::string> lastAcquisitionDateAsStored;

  const FieldList& fieldList() const override;
};

struct CAcquisition final : CEntity {
  CField<boost::posix_time::ptime> date{now()};
  CField<int> keywordId;
  CField<std::string> value;

  const FieldList& fieldList() const override;
};

/// The statistics of one period, as the texts that the engine gives for them.
struct CAcquisitionSummary final : CEntity {
  CField<EAcquisitionSummaryType> type;
  CField<boost::posix_time::ptime> date{now()};
  CField<int> keywordId;
  CField<std::string> avg;
  CField<std::string> min;
  CField<std::string> max;
  CField<int> count;

  const FieldList& fieldList() const override;
};

struct CRule final : CEntity {
  CField<int> id;
  CField<std::string> name;
  CField<std::string> description;
  CField<std::string> interpreter;
  CField<std::string> editor;
  CField<std::string> model;
  CField<std::string> content;
  CField<shared::CDataContainer> configuration;
  CField<bool> autoStart{true};
  CField<ERuleState> state;
  CField<std::string> errorMessage;
  CField<boost::posix_time::ptime> startDate{now()};
  CField<boost::posix_time::ptime> stopDate{now()};

  const FieldList& fieldList() const override;
};

/// How one type of plugin reaches a recipient.
struct CRecipientField final : CEntity {
  CField<int> idRecipient;
  CField<std::string> pluginType;
  CField<std::string> fieldName;
  CField<std::string> value;

  const FieldList& fieldList() const override;
};

struct CRecipient final : CEntity {
  CField<int> id;
  CField<std::string> firstName;
  CField<std::string> lastName;
  CField<std::vector<boost::shared_ptr<CRecipientField>>> fields;  // rows of another table

  const FieldList& fieldList() const override;
};

}  // namespace database::entities
