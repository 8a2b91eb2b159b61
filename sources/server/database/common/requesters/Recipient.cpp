/*
 * Stores recipients and their fields in two tables, where a field row points to its owner by
 * idRecipient. Adding, updating and removing recipients touches both tables inside one
 * CTransaction that is committed last, so an exception on the way skips the commit. Reads load the
 * recipient rows and then their fields: one select for each recipient when records are built, one
 * for a whole page when JSON is written, joined there by recipient id.
 */
#include <optional>
#include <string>
#include <unordered_map>

#include "server/database/IRecipientRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/requesters/Table.h"

namespace database::common::requesters {
namespace {

using shared::exception::CEmptyResult;
using shared::exception::CInvalidParameter;
using tables::kRecipient;
using tables::kRecipientField;

// Checked by addRecipient() and updateRecipient() before namesOf() reads both names.
bool hasNames(const entities::CRecipient& recipient) {
  return recipient.firstName.isDefined() && recipient.lastName.isDefined();
}

CTable::Row namesOf(const entities::CRecipient& recipient) {
  return {{kRecipient.firstName, recipient.firstName()}, {kRecipient.lastName, recipient.lastName()}};
}

Conditions named(const std::string& firstName, const std::string& lastName) {
  return {{kRecipient.firstName, firstName}, {kRecipient.lastName, lastName}};
}

// Each recipient's fields as the JSON array of their records, from one select of all fields in the order of a list.
class CFieldsJson : public adapters::IResultAdapter {
public:
  bool adapt(IResultHandler& rows) override {
    if (rows.getColumnCount() == 0)
      return false;
    const entities::CRecipientField blank;
    const adapters::CRecordJsonWriter record(blank, rows);
    const auto owner = ownerColumn(rows);
    if (!owner)
      return false;
    adapters::forEachReadableRow(rows, [&] {
      auto& json = m_ofRecipient[rows.extractValueAsInt(*owner)];
      // A row that fails is cut back to this length, so that neither its separator nor half a
      // record stays behind. If it was the recipient's first, the string is empty again and the
      // next row still opens the array.
      const auto start = json.size();
      try {
        // The first record opens the array and later ones follow a comma: two records are held as
        // [{...},{...} until append() adds the bracket.
        json.push_back(json.empty() ? '[' : ',');
        record.append(rows, json);
      } catch (...) {
        json.resize(start);
        throw;
      }
    });
    return true;
  }

  void append(int recipient, std::string& json) const {
    const auto fields = m_ofRecipient.find(recipient);
    // An entry can exist and still be empty, when none of its rows could be written; that too must
    // give [] and not a lone closing bracket.
    if (fields == m_ofRecipient.end() || fields->second.empty())
      json.append("[]");
    else
      json.append(fields->second).push_back(']');
  }

private:
  static std::optional<int> ownerColumn(const IResultHandler& rows) {
    for (int column = 0; column < rows.getColumnCount(); ++column) {
      // PostgreSQL folds unquoted names to lower case, so the column is matched without regard to
      // case.
      if (shared::equalsIgnoringCase(rows.getColumnName(column), kRecipientField.idRecipient.getName()))
        return column;
    }
    return std::nullopt;
  }

  std::unordered_map<int, std::string> m_ofRecipient;  // each array without its closing bracket
};

// Both tables share one engine, so a transaction opened on m_recipients.engine() also covers the
// statements of m_fields.
class CRecipientRequester : public IRecipientRequester {
public:
  CRecipientRequester(const Engine& engine, const boost::shared_ptr<CSpaceFloor>& floor)
      : m_recipients(engine, kRecipient, floor), m_fields(engine, kRecipientField, floor) {}

  boost::shared_ptr<entities::CRecipient> addRecipient(const entities::CRecipient& recipient) override {
    if (!hasNames(recipient))
      throw CEmptyResult("Cannot add recipient without first and last name");

    // Opened before the existence check, so that the check, the recipient's row and its fields
    // belong to one transaction.
    CTransaction transaction(m_recipients.engine());
    if (recipientExists(recipient.firstName(), recipient.lastName())) {
      throw CInvalidParameter("Fail to insert recipient. The recipient " + recipient.firstName() + " " +
                              recipient.lastName() + " already exists");
    }
    const int id = m_recipients.insert(namesOf(recipient));
    insertFields(id, recipient.fields());
    transaction.commit();
    // Read back from the tables, so the result carries the stored id and lacks the fields that
    // insertFields() skipped.
    return getRecipient(id);
  }

  boost::shared_ptr<entities::CRecipient> updateRecipient(const entities::CRecipient& recipient) override {
    if (!recipient.id.isDefined())
      throw CEmptyResult("The recipient id must be defined");
    if (!hasNames(recipient))
      throw CEmptyResult("The recipient first and last name msut be defined");

    CTransaction transaction(m_recipients.engine());
    // An unknown id throws here, before insertFields() could store fields for a recipient that
    // does not exist.
    requireChange(m_recipients.update(namesOf(recipient), {{kRecipient.id, recipient.id()}}),
                  "Fail to update recipient");
    // Replaces the whole set: a stored field that is absent from recipient.fields() is gone
    // afterwards.
    insertFields(recipient.id(), recipient.fields());
    transaction.commit();
    return getRecipient(recipient.id());
  }

  Recipients getRecipients() const override { return list({}); }

  JsonPages getRecipientsAsJson() const override {
    return m_recipients.listAsJsonPages(
        [this](const std::vector<int>& ids) {
          // Made once for a page from its recipient ids: 200 recipients on a page cost one select
          // of fields, not 200.
          auto fields = std::make_shared<CFieldsJson>();
          m_fields.engine().queryEntities(fields.get(), *fieldsInOrder({{kRecipientField.idRecipient, "IN", ids}}));
          // The callback shares ownership of the arrays, which keeps them alive after this lambda
          // has returned.
          return adapters::COwnedMember{"fields", [fields](int id, std::string& json) { fields->append(id, json); }};
        },
        {}, kRecipient.firstName, CQuery::kAsc, kRecipient.lastName);
  }

  boost::shared_ptr<entities::CRecipient> getRecipient(int id) const override {
    return readFields(m_recipients.get({{kRecipient.id, id}}, "Cannot retrieve Recipient Id=", id, " in database"));
  }

  boost::shared_ptr<entities::CRecipient> getRecipient(const std::string& firstName,
                                                       const std::string& lastName) const override {
    return readFields(m_recipients.get(named(firstName, lastName), "Cannot retrieve Recipient FirstName=", firstName,
                                       " LastName=", lastName, " in database"));
  }

  bool recipientExists(const std::string& firstName, const std::string& lastName) const override {
    return m_recipients.contains(named(firstName, lastName));
  }

  bool recipientExists(int id) const override { return m_recipients.contains({{kRecipient.id, id}}); }

  void removeRecipient(int id) override {
    CTransaction transaction(m_recipients.engine());
    // Throws for an unknown id before the fields are touched, and so without a commit.
    requireChange(m_recipients.remove({{kRecipient.id, id}}));
    m_fields.remove({{kRecipientField.idRecipient, id}});
    transaction.commit();
  }

  void removeAllRecipients() override {
    CTransaction transaction(m_recipients.engine());
    m_recipients.remove({});
    m_fields.remove({});
    transaction.commit();
  }

  // Looks through the fields of all recipients: one match on any of them is enough.
  bool fieldExists(const std::string& fieldName, const std::string& pluginType) const override {
    return m_fields.contains({{kRecipientField.fieldName, fieldName}, {kRecipientField.pluginType, pluginType}});
  }

  boost::shared_ptr<entities::CRecipientField> createField(const entities::CRecipientField& field) override {
    if (!field.fieldName.isDefined() || !field.pluginType.isDefined())
      throw CEmptyResult("Cannot add recipient field without name and plugin name");

    // The value is left out, so a second field of the same plugin type and name is refused for
    // this recipient even with another value. The same conditions find the new row afterwards,
    // since insertField() returns no id.
    const Conditions thisField{{kRecipientField.idRecipient, field.idRecipient()},
                               {kRecipientField.pluginType, field.pluginType()},
                               {kRecipientField.fieldName, field.fieldName()}};
    if (m_fields.contains(thisField))
      throw CInvalidParameter("Fail to insert recipient field " + field.fieldName() + " (already exists)");
    if (!recipientExists(field.idRecipient()))
      throw CEmptyResult("Fail to insert recipient field");
    insertField(field.idRecipient(), field);
    return m_fields.get(thisField, "Fail to insert recipient field : cannot retrieve inserted field");
  }

  Recipients findFieldsByNameAndValue(const std::string& fieldName, const std::string& value) const override {
    // The owners are a select nested in the IN of the next one, not a list read first. A recipient
    // with two matching fields, of two plugin types, still comes once.
    const auto owners = m_fields.select({{kRecipientField.fieldName, fieldName}, {kRecipientField.value, value}},
                                        kRecipientField.idRecipient);
    return list({{kRecipient.id, "IN", *owners}});
  }

  JsonPages getFields() const override { return fieldsAsJson({}); }

  JsonPages getFields(const std::string& fieldName) const override {
    return fieldsAsJson({{kRecipientField.fieldName, fieldName}});
  }

private:
  Recipients list(const Conditions& conditions) const {
    auto recipients = m_recipients.list(conditions, kRecipient.firstName, CQuery::kAsc, kRecipient.lastName);
    // One more select for each recipient: a list of 3 costs 4 selects.
    for (const auto& recipient : recipients)
      readFields(recipient);
    return recipients;
  }

  Fields listFields(const Conditions& conditions) const { return m_fields.read(*fieldsInOrder(conditions)); }

  // In the order of fieldsInOrder.
  JsonPages fieldsAsJson(Conditions conditions) const {
    return m_fields.listGroupsAsJsonPages(kRecipientField.idRecipient, std::move(conditions),
                                          kRecipientField.pluginType, CQuery::kAsc, kRecipientField.fieldName);
  }

  CTable::Query fieldsInOrder(const Conditions& conditions) const {
    auto query = m_fields.select(conditions);
    // CFieldsJson appends rows as they arrive, so this order is also that of each recipient's
    // array: by plugin type, then field name.
    query->orderBy(kRecipientField.idRecipient, CQuery::kAsc, kRecipientField.pluginType, CQuery::kAsc,
                   kRecipientField.fieldName);
    return query;
  }

  // Needs a record, not null: get() throws rather than return null. The fields are set on the
  // shared record itself, which is why list() can ignore the result.
  boost::shared_ptr<entities::CRecipient> readFields(boost::shared_ptr<entities::CRecipient> recipient) const {
    recipient->fields = listFields({{kRecipientField.idRecipient, recipient->id()}});
    return recipient;
  }

  // The old rows go first, so that new fields replace them rather than add to them. Both callers
  // hold an open transaction, without which a failure halfway would lose the old fields.
  void insertFields(int recipientId, const Fields& fields) const {
    m_fields.remove({{kRecipientField.idRecipient, recipientId}});
    for (const auto& field : fields) {
      // An empty value is not stored, so an update that sends one clears the field.
      if (!field->value().empty())
        insertField(recipientId, *field);
    }
  }

  void insertField(int recipientId, const entities::CRecipientField& field) const {
    const CTable::Row row{{kRecipientField.idRecipient, recipientId},
                          {kRecipientField.pluginType, field.pluginType()},
                          {kRecipientField.fieldName, field.fieldName()},
                          {kRecipientField.value, field.value()}};
    // The statement goes straight to the engine, past CTable::insert() and its floor check, so the
    // check is made here. No new id is asked for, as insert() would do.
    m_fields.requireRoom();
    m_fields.engine().queryStatement(m_fields.engine().newQuery()->insertRow(kRecipientField, row));
  }

  const CEntityTable<entities::CRecipient> m_recipients;
  const CEntityTable<entities::CRecipientField> m_fields;
};

}  // namespace

boost::shared_ptr<IRecipientRequester> makeRecipientRequester(const Engine& engine,
                                                              boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CRecipientRequester>(engine, floor);
}

}  // namespace database::common::requesters
