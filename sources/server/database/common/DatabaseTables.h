/*
 * Describes each table as a constant that carries its SQL name, its key and its columns, so
 * queries are composed from these objects rather than from scattered strings. Each struct inherits
 * the constructors of CDatabaseTable and gives its columns default initializers, so a constant
 * supplies just the table name and, where it isn't id, the key. The names are views of string
 * literals, which live as long as the program. Nothing here creates or alters a table, so a name
 * changed here must also change in the schema.
 */
#pragma once

#include "server/database/common/DatabaseNames.h"

// The tables and columns of the current version of the schema:
//
//   query.select(kPage.name).from(kPage).where(kPage.id, "=", pageId);
namespace database::common::tables {

struct CConfigurationTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn section{"section"};
  CDatabaseColumn value{"value"};
  CDatabaseColumn lastModificationDate{"lastModificationDate"};
};
// The key is given because the default, id, is not a column of this table. With section as the
// key, a section has one row at most.
inline constexpr CConfigurationTable kConfiguration{"Configuration", "section"};

struct CDeviceTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn pluginId{"pluginId"};
  CDatabaseColumn name{"name"};
  CDatabaseColumn friendlyName{"friendlyName"};
  CDatabaseColumn model{"model"};
  CDatabaseColumn details{"details"};
  CDatabaseColumn configuration{"configuration"};
  CDatabaseColumn blacklist{"blacklist"};
  CDatabaseColumn type{"type"};
};
// With no second argument the key is id, which suits only the tables that have such a column.
inline constexpr CDeviceTable kDevice{"Device"};

struct CPluginTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn displayName{"displayName"};
  CDatabaseColumn type{"type"};
  CDatabaseColumn configuration{"configuration"};
  CDatabaseColumn autoStart{"autoStart"};
  CDatabaseColumn category{"category"};
};
inline constexpr CPluginTable kPlugin{"Plugin"};

// The indexes made by CDataProvider::createMissingIndexes name deviceId, name, friendlyName,
// capacityName, accessMode and type in plain SQL text. Renaming one of these columns here doesn't
// reach those scripts, and the compiler won't tell.
struct CKeywordTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn deviceId{"deviceId"};
  CDatabaseColumn capacityName{"capacityName"};
  CDatabaseColumn accessMode{"accessMode"};
  CDatabaseColumn name{"name"};
  CDatabaseColumn friendlyName{"friendlyName"};
  CDatabaseColumn type{"type"};
  CDatabaseColumn units{"units"};
  CDatabaseColumn typeInfo{"typeInfo"};
  CDatabaseColumn measure{"measure"};
  CDatabaseColumn details{"details"};
  CDatabaseColumn blacklist{"blacklist"};
  CDatabaseColumn lastAcquisitionValue{"lastAcquisitionValue"};
  CDatabaseColumn lastAcquisitionDate{"lastAcquisitionDate"};
  CDatabaseColumn historyDepth{"historyDepth"};
};
inline constexpr CKeywordTable kKeyword{"Keyword"};

struct CPageTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn name{"name"};
  CDatabaseColumn pageOrder{"pageOrder"};
};
inline constexpr CPageTable kPage{"Page"};

struct CWidgetTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  // The schema's spelling is kept as it is: idPage here and idRecipient further down, but deviceId
  // and keywordId elsewhere.
  CDatabaseColumn idPage{"idPage"};
  CDatabaseColumn type{"type"};
  CDatabaseColumn sizeX{"sizeX"};
  CDatabaseColumn sizeY{"sizeY"};
  CDatabaseColumn position{"position"};
  CDatabaseColumn title{"title"};
  CDatabaseColumn configuration{"configuration"};
};
inline constexpr CWidgetTable kWidget{"Widget"};

// pluginName, pluginVersion, eventDate and id form an index in that order, so the events of one
// plugin version can be read by date, with id to settle equal dates.
struct CPluginEventLoggerTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn eventDate{"eventDate"};
  CDatabaseColumn pluginName{"pluginName"};
  CDatabaseColumn pluginVersion{"pluginVersion"};
  CDatabaseColumn eventType{"eventType"};
  CDatabaseColumn message{"message"};
};
inline constexpr CPluginEventLoggerTable kPluginEventLogger{"PluginEventLogger"};

struct CEventLoggerTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn date{"date"};
  CDatabaseColumn code{"code"};
  CDatabaseColumn who{"who"};
  CDatabaseColumn what{"what"};
};
inline constexpr CEventLoggerTable kEventLogger{"EventLogger"};

// Has no id of its own: a row is identified by its date and keyword together.
struct CAcquisitionTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn date{"date"};
  CDatabaseColumn keywordId{"keywordId"};
  CDatabaseColumn value{"value"};
};
// Two keywords may have a value at the same date, but a second value for the same keyword and date
// collides with the first instead of adding a row.
inline constexpr CAcquisitionTable kAcquisition{"Acquisition", "date, keywordId"};

// One keyword may have several rows at the same date as long as their types differ, so a lookup by
// date and keyword alone can find more than one.
struct CAcquisitionSummaryTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn type{"type"};
  CDatabaseColumn date{"date"};
  CDatabaseColumn keywordId{"keywordId"};
  CDatabaseColumn avgValue{"avgValue"};
  CDatabaseColumn minValue{"minValue"};
  CDatabaseColumn maxValue{"maxValue"};
  CDatabaseColumn count{"count"};
};
// The three key columns are one text, ready to be written into SQL as a list; code that needs them
// one by one has to split it at the commas.
inline constexpr CAcquisitionSummaryTable kAcquisitionSummary{"AcquisitionSummary", "type, date, keywordId"};

/// The merges of a keyword's history into another's that are under way, in the order that they were asked for.
/// movedUpTo is the last readable date of the values moved so far, as stored.
struct CMoveUnderWayTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn position{"position"};
  CDatabaseColumn fromKeywordId{"fromKeywordId"};
  CDatabaseColumn toKeywordId{"toKeywordId"};
  // The one column that the creation script allows to be NULL, which leaves room for a merge that
  // has no such date yet.
  CDatabaseColumn movedUpTo{"movedUpTo"};
};
// With fromKeywordId alone as the key, a keyword can be the source of one merge at a time, while
// several merges may share the same target.
inline constexpr CMoveUnderWayTable kMoveUnderWay{"MoveUnderWay", "fromKeywordId"};

struct CRuleTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn name{"name"};
  CDatabaseColumn description{"description"};
  CDatabaseColumn interpreter{"interpreter"};
  CDatabaseColumn editor{"editor"};
  CDatabaseColumn model{"model"};
  CDatabaseColumn content{"content"};
  CDatabaseColumn configuration{"configuration"};
  CDatabaseColumn autoStart{"autoStart"};
  CDatabaseColumn state{"state"};
  CDatabaseColumn errorMessage{"errorMessage"};
  CDatabaseColumn startDate{"startDate"};
  CDatabaseColumn stopDate{"stopDate"};
};
inline constexpr CRuleTable kRule{"Rule"};

struct CRecipientTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn id{"id"};
  CDatabaseColumn firstName{"firstName"};
  CDatabaseColumn lastName{"lastName"};
};
inline constexpr CRecipientTable kRecipient{"Recipient"};

// Holds one row per field rather than one column per field, so a recipient can gain new fields
// without a change of schema.
struct CRecipientFieldTable : CDatabaseTable {
  using CDatabaseTable::CDatabaseTable;
  CDatabaseColumn idRecipient{"idRecipient"};
  CDatabaseColumn pluginType{"pluginType"};
  CDatabaseColumn fieldName{"fieldName"};
  CDatabaseColumn value{"value"};
};
// The same field name can appear twice for one recipient, provided that the plugin types differ.
inline constexpr CRecipientFieldTable kRecipientField{"RecipientField", "idRecipient, pluginType, fieldName"};

}  // namespace database::common::tables
