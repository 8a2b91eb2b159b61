/*
 * Describes the fields of each entity in one list, from which rows are read, and JSON is read and
 * written. Each description joins a member to a column and a JSON key, and carries functions that
 * work on any CEntity by casting it to the type that owns the list. JSON is made in two ways: from
 * a filled entity, or straight from the cells of a result without one. Both must give the same
 * text, so a change to one needs the matching change to the other. The helpers build on each
 * other, each replacing some functions of the description it starts from.
 */
#include "server/database/entities/Entities.h"

#include <array>
#include <charconv>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "server/database/common/DatabaseTables.h"
#include "server/database/common/adapters/ValueAdapters.h"
#include "server/database/entities/FieldDescription.h"
#include "shared/currentTime/Provider.h"
#include "shared/dateTime/IsoTime.h"

namespace database::entities {
namespace {

using namespace common::tables;
using shared::CDataContainer;

/// As CDataContainer::from(value).serialize() writes it.
template <typename T>
void appendValue(std::string& json, const T& value) {
  // The branches test for the exact type and write the text directly. Only types without a branch
  // pay for building a tree in the last one.
  if constexpr (std::is_same_v<T, int>) {
    appendIntegerJson(value, json);
  } else if constexpr (std::is_same_v<T, bool>)
    json.append(value ? "true" : "false");
  else if constexpr (std::is_same_v<T, std::string>)
    CDataContainer::appendJson(json, value);
  else if constexpr (std::is_same_v<T, boost::posix_time::ptime>)
    CDataContainer::appendJson(json, shared::dateTime::toIsoString(value));
  else if constexpr (std::is_base_of_v<shared::enumeration::IExtendedEnum, T>)
    CDataContainer::appendJson(json, value.toString());
  else
    json.append(CDataContainer::from(value).serialize());
}

// The casts to Entity are unchecked, so a description may only be used on records of the type
// whose list holds it. The functions capture the key as a view, so its text must outlive them, as
// a literal does. No column and no cell functions are set here, which suits a field that is not in
// the entity's own table.
template <typename Entity, typename T>
FieldDescription jsonOnlyField(CField<T> Entity::*member, std::string_view key) {
  FieldDescription description;
  description.key = key;
  description.writeJson = [member, key](const CEntity& record, CDataContainer& target) {
    target.set(key, (static_cast<const Entity&>(record).*member)());
  };
  description.appendJson = [member](const CEntity& record, std::string& json) {
    appendValue(json, (static_cast<const Entity&>(record).*member)());
  };
  description.readJson = [member, key](CEntity& record, const CDataContainer& source) {
    static_cast<Entity&>(record).*member = source.get<T>(key);
  };
  return description;
}

/// A cell whose JSON is made of its text is written as the writer of rows writes it.
void writtenOfText(FieldDescription& description) {
  description.cell = FieldDescription::Cell::ofText;
  // The capture copies appendTextJson as it is now. It must therefore be set before this call, and
  // whoever replaces it later must call this again.
  description.appendCellJson = [appendText = description.appendTextJson](
                                   const CEntity&, const common::IResultHandler& rows, int index, std::string& json) {
    appendText(rows.extractValueAsText(index), json);
  };
}

/// The JSON key is the column's name, and NULL reads as the field's default, unless others are given.
template <typename Entity, typename T>
FieldDescription field(CField<T> Entity::*member, const common::CDatabaseColumn& column, std::string_view key = {},
                       const std::optional<T>& nullValue = {}) {
  // The summary's column avgValue, for example, is given the key "avg", while most fields pass no
  // key and take the column's name.
  auto description = jsonOnlyField(member, key.empty() ? column.getName() : key);
  description.column = column.getName();
  using Cell = FieldDescription::Cell;
  // Enumerations and dates start as `other` here and become `ofText` further down.
  description.cell = std::is_same_v<T, std::string>      ? Cell::text
                     : std::is_same_v<T, CDataContainer> ? Cell::json
                     : std::is_same_v<T, int>            ? Cell::integer
                     : std::is_same_v<T, bool>           ? Cell::condition
                                                         : Cell::other;
  description.readCell = [member, nullValue](CEntity& record, const common::IResultHandler& rows, int index) {
    auto& target = static_cast<Entity&>(record).*member;
    // For NULL the given value wins, and without one the field is assigned what it already holds.
    // So a plugin whose category is NULL becomes kUser, while the other fields keep the entity's
    // initial values if it is fresh.
    target = rows.isValueNull(index) ? nullValue.value_or(target()) : common::adapters::extractValue<T>(rows, index);
  };
  // The counterpart of readCell for a NULL cell when no entity is filled: a blank entity supplies
  // the default.
  description.appendNullJson = [member, nullValue](const CEntity& blank, std::string& json) {
    appendValue(json, nullValue.value_or((static_cast<const Entity&>(blank).*member)()));
  };
  // A JSON column is written as its tree would be, without the tree, and a date in the form that the server writes as
  // it is.
  description.appendCellJson = [](const CEntity&, const common::IResultHandler& rows, int index, std::string& json) {
    // Decided at compile time, so each field carries only the code for its own type. For
    // enumerations and dates writtenOfText replaces this function below.
    if constexpr (std::is_same_v<T, CDataContainer>) {
      CDataContainer::appendCompact(json, rows.extractValueAsText(index));
    } else if constexpr (std::is_same_v<T, std::string>) {
      CDataContainer::appendJson(json, rows.extractValueAsText(index));
    } else {
      appendValue(json, common::adapters::extractValue<T>(rows, index));
    }
  };
  if constexpr (std::is_base_of_v<shared::enumeration::IExtendedEnum, T>) {
    // The text goes through nameOf before it is written, so that the JSON holds a name of the
    // enumeration as it does when written from an entity.
    description.appendTextJson = [](std::string_view text, std::string& json) {
      CDataContainer::appendJson(json, T::nameOf(text));
    };
    description.hasFewTexts = true;
    writtenOfText(description);
  } else if constexpr (std::is_same_v<T, boost::posix_time::ptime>) {
    description.appendTextJson = [](std::string_view text, std::string& json) {
      // The rows of a list mostly have dates of a few days, which it remembers one at a time.
      static thread_local shared::dateTime::CCanonicalIsoStrings canonical;
      // A text already in the server's own form only needs quotes, as it holds nothing to escape.
      // Any other is parsed and written anew. The memory is one for each thread, so it needs no
      // lock.
      if (canonical.contains(text))
        json.append(1, '"').append(text).push_back('"');
      else
        appendValue(json, shared::dateTime::fromIsoString(std::string(text)));
    };
    writtenOfText(description);
  }
  return description;
}

/// Runs a read of a date, and says whether it could read it.
template <typename Read>
bool isReadable(const Read& read) {
  try {
    read();
    return true;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the date, so it is passed on and not taken for an
    // unreadable text.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

/// A date column whose row is read though the date is not: it is written back as its text was stored.
template <typename Entity>
FieldDescription dateKeptAsStored(CField<boost::posix_time::ptime> Entity::*member,
                                  std::optional<std::string> Entity::*asStored, const common::CDatabaseColumn& column) {
  // Starts from an ordinary date field and replaces what reads the cell and what writes JSON.
  // Reading from JSON stays as it was.
  auto description = field(member, column);
  const auto key = description.key;
  description.writeJson = [member, asStored, key](const CEntity& record, CDataContainer& target) {
    const auto& entity = static_cast<const Entity&>(record);
    // The stored text is present only when the date could not be read, and then it is written in
    // place of the date.
    if (entity.*asStored)
      target.set(key, *(entity.*asStored));
    else
      target.set(key, (entity.*member)());
  };
  description.appendJson = [member, asStored](const CEntity& record, std::string& json) {
    const auto& entity = static_cast<const Entity&>(record);
    if (entity.*asStored)
      appendValue(json, *(entity.*asStored));
    else
      appendValue(json, (entity.*member)());
  };
  // The capture takes the ordinary reader before the assignment replaces it, so the new function
  // can call the old one.
  description.readCell = [member, asStored, readDate = description.readCell](
                             CEntity& record, const common::IResultHandler& rows, int index) {
    // The kept text is cleared before each read, or an entity used for several rows would carry
    // the text of an earlier one. A NULL cell reads without an exception, so it leaves no text
    // either.
    auto& entity = static_cast<Entity&>(record);
    (entity.*asStored).reset();
    if (!isReadable([&] { readDate(record, rows, index); })) {
      // The date becomes not_a_date_time, so that no earlier date remains beside the kept text.
      entity.*member = boost::posix_time::ptime();
      entity.*asStored = rows.extractValueAsString(index);
    }
  };
  description.appendTextJson = [appendDate = description.appendTextJson](std::string_view text, std::string& json) {
    // The length is noted so that whatever a failed attempt appended can be cut off before the raw
    // text is written as a JSON string.
    const auto start = json.size();
    if (!isReadable([&] { appendDate(text, json); })) {
      json.resize(start);
      CDataContainer::appendJson(json, text);
    }
  };
  // Needed a second time: the call inside `field` captured the earlier appendTextJson, which does
  // not keep unreadable texts.
  writtenOfText(description);
  return description;
}

}  // namespace

void appendIntegerJson(int value, std::string& json) {
  std::array<char, kIntegerJsonRoom> digits{};
  // The length comes from the returned end, so no terminator is needed: -42 appends exactly 3
  // characters.
  json.append(digits.data(), static_cast<std::size_t>(writeIntegerJson(value, digits.data()) - digits.data()));
}

// `out` must have room for kIntegerJsonRoom characters. The result points just past the last one
// written, and no terminator follows it. std::to_chars does not depend on the locale, so no digit
// grouping can slip into the JSON.
char* writeIntegerJson(int value, char* out) {
  return std::to_chars(out, out + kIntegerJsonRoom, value).ptr;
}

void CEntity::extractContent(CDataContainer& target) const {
  // All fields are written, in the order of the list, into whatever the target holds already.
  for (const auto& description : fieldList())
    description.writeJson(*this, target);
}

void CEntity::fillFromContent(const CDataContainer& source) {
  for (const auto& description : fieldList()) {
    // A field whose key is absent keeps its value, so a source with a single key changes that
    // field alone.
    if (source.exists(description.key))
      description.readJson(*this, source);
  }
}

boost::posix_time::ptime CEntity::now() {
  return shared::currentTime::Provider().now();
}

const FieldList& CPlugin::fieldList() const {
  // Built once, at the first call, and shared by all objects of the class: the descriptions hold
  // pointers to members, not to an object. The same holds for each list below.
  static const FieldList list{
      field(&CPlugin::id, kPlugin.id),
      field(&CPlugin::displayName, kPlugin.displayName),
      field(&CPlugin::type, kPlugin.type),
      field(&CPlugin::configuration, kPlugin.configuration),
      field(&CPlugin::autoStart, kPlugin.autoStart),
      field(&CPlugin::category, kPlugin.category, {}, std::optional<EPluginCategory>(EPluginCategory::kUser)),
  };
  return list;
}

// There is no numeric id, as the section is what tells one row from another.
const FieldList& CConfiguration::fieldList() const {
  static const FieldList list{
      field(&CConfiguration::section, kConfiguration.section),
      field(&CConfiguration::value, kConfiguration.value),
      field(&CConfiguration::lastModificationDate, kConfiguration.lastModificationDate),
  };
  return list;
}

const FieldList& CPage::fieldList() const {
  static const FieldList list{
      field(&CPage::id, kPage.id),
      field(&CPage::name, kPage.name),
      field(&CPage::pageOrder, kPage.pageOrder),
  };
  return list;
}

const FieldList& CWidget::fieldList() const {
  // A column added to the table needs its entry here, or it is neither read into the entity nor
  // written to JSON.
  static const FieldList list{
      field(&CWidget::id, kWidget.id),       field(&CWidget::idPage, kWidget.idPage),
      field(&CWidget::type, kWidget.type),   field(&CWidget::sizeX, kWidget.sizeX),
      field(&CWidget::sizeY, kWidget.sizeY), field(&CWidget::position, kWidget.position),
      field(&CWidget::title, kWidget.title), field(&CWidget::configuration, kWidget.configuration),
  };
  return list;
}

const FieldList& CPluginEventLogger::fieldList() const {
  static const FieldList list{
      field(&CPluginEventLogger::id, kPluginEventLogger.id),
      field(&CPluginEventLogger::eventDate, kPluginEventLogger.eventDate),
      field(&CPluginEventLogger::pluginName, kPluginEventLogger.pluginName),
      field(&CPluginEventLogger::pluginVersion, kPluginEventLogger.pluginVersion),
      field(&CPluginEventLogger::eventType, kPluginEventLogger.eventType),
      field(&CPluginEventLogger::message, kPluginEventLogger.message),
  };
  return list;
}

const FieldList& CEventLogger::fieldList() const {
  static const FieldList list{
      field(&CEventLogger::id, kEventLogger.id),     field(&CEventLogger::date, kEventLogger.date),
      field(&CEventLogger::code, kEventLogger.code), field(&CEventLogger::who, kEventLogger.who),
      field(&CEventLogger::what, kEventLogger.what),
  };
  return list;
}

// The columns configuration and blacklist exist from version 2.0.0 on and type from 4.0.0, so this
// list fits only a schema that has been through those upgrade steps.
const FieldList& CDevice::fieldList() const {
  static const FieldList list{
      field(&CDevice::id, kDevice.id),
      field(&CDevice::pluginId, kDevice.pluginId),
      field(&CDevice::name, kDevice.name),
      field(&CDevice::friendlyName, kDevice.friendlyName),
      field(&CDevice::model, kDevice.model),
      field(&CDevice::details, kDevice.details),
      field(&CDevice::configuration, kDevice.configuration),
      field(&CDevice::type, kDevice.type),
      field(&CDevice::blacklist, kDevice.blacklist),
  };
  return list;
}

// The date of the last acquisition is the one field here that keeps its stored text. A keyword
// whose date cannot be read is thus still loaded, and its JSON shows the text as it was found.
const FieldList& CKeyword::fieldList() const {
  static const FieldList list{
      field(&CKeyword::id, kKeyword.id),
      field(&CKeyword::deviceId, kKeyword.deviceId),
      field(&CKeyword::capacityName, kKeyword.capacityName),
      field(&CKeyword::accessMode, kKeyword.accessMode),
      field(&CKeyword::name, kKeyword.name),
      field(&CKeyword::friendlyName, kKeyword.friendlyName),
      field(&CKeyword::type, kKeyword.type),
      field(&CKeyword::units, kKeyword.units),
      field(&CKeyword::typeInfo, kKeyword.typeInfo),
      field(&CKeyword::measure, kKeyword.measure),
      field(&CKeyword::details, kKeyword.details),
      field(&CKeyword::blacklist, kKeyword.blacklist),
      field(&CKeyword::lastAcquisitionValue, kKeyword.lastAcquisitionValue),
      dateKeptAsStored(&CKeyword::lastAcquisitionDate, &CKeyword::lastAcquisitionDateAsStored,
                       kKeyword.lastAcquisitionDate),
      field(&CKeyword::historyDepth, kKeyword.historyDepth),
  };
  return list;
}

// An acquisition has no id of its own and is found by its keyword and date, as the conversion of
// durations does.
const FieldList& CAcquisition::fieldList() const {
  static const FieldList list{
      field(&CAcquisition::date, kAcquisition.date),
      field(&CAcquisition::keywordId, kAcquisition.keywordId),
      field(&CAcquisition::value, kAcquisition.value),
  };
  return list;
}

// Three keys are shorter than their columns: avgValue, minValue and maxValue appear in JSON as
// avg, min and max. Renaming a column therefore leaves these keys alone.
const FieldList& CAcquisitionSummary::fieldList() const {
  static const FieldList list{
      field(&CAcquisitionSummary::type, kAcquisitionSummary.type),
      field(&CAcquisitionSummary::date, kAcquisitionSummary.date),
      field(&CAcquisitionSummary::keywordId, kAcquisitionSummary.keywordId),
      field(&CAcquisitionSummary::avg, kAcquisitionSummary.avgValue, "avg"),
      field(&CAcquisitionSummary::min, kAcquisitionSummary.minValue, "min"),
      field(&CAcquisitionSummary::max, kAcquisitionSummary.maxValue, "max"),
      field(&CAcquisitionSummary::count, kAcquisitionSummary.count),
  };
  return list;
}

// Both dates use `field`, not dateKeptAsStored, so no stored text is kept beside them.
const FieldList& CRule::fieldList() const {
  static const FieldList list{
      field(&CRule::id, kRule.id),
      field(&CRule::name, kRule.name),
      field(&CRule::description, kRule.description),
      field(&CRule::interpreter, kRule.interpreter),
      field(&CRule::editor, kRule.editor),
      field(&CRule::model, kRule.model),
      field(&CRule::content, kRule.content),
      field(&CRule::configuration, kRule.configuration),
      field(&CRule::autoStart, kRule.autoStart),
      field(&CRule::state, kRule.state),
      field(&CRule::errorMessage, kRule.errorMessage),
      field(&CRule::startDate, kRule.startDate),
      field(&CRule::stopDate, kRule.stopDate),
  };
  return list;
}

// One row holds one value, tied to its recipient by idRecipient, and it has no id of its own.
const FieldList& CRecipientField::fieldList() const {
  static const FieldList list{
      field(&CRecipientField::idRecipient, kRecipientField.idRecipient),
      field(&CRecipientField::pluginType, kRecipientField.pluginType),
      field(&CRecipientField::fieldName, kRecipientField.fieldName),
      field(&CRecipientField::value, kRecipientField.value),
  };
  return list;
}

// The last entry has no column, because the recipient's fields are rows of another table. Reading
// a recipient's row leaves them untouched, so they have to be filled in separately before the JSON
// is written.
const FieldList& CRecipient::fieldList() const {
  static const FieldList list{
      field(&CRecipient::id, kRecipient.id),
      field(&CRecipient::firstName, kRecipient.firstName),
      field(&CRecipient::lastName, kRecipient.lastName),
      jsonOnlyField(&CRecipient::fields, "fields"),
  };
  return list;
}

}  // namespace database::entities
