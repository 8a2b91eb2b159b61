/*
 * Builds and runs the statements that the requesters share. Conditions become the WHERE part and
 * rows the assignments; inserts and updates ask the floor before the engine gets a statement,
 * while removals and selects go straight on. Updates and removals return a count of rows, which
 * requireChange() and updateDefined() turn into an exception when it is zero.
 */
#include "server/database/common/requesters/Table.h"

#include <algorithm>

#include "server/database/DatabaseException.h"
#include "server/database/common/SpaceFloor.h"

namespace database::common::requesters {

Condition::Condition(CSqlExpression left, CQuery::Sql operation, const std::vector<int>& list)
    : field(std::move(left)), comparison(operation) {
  // Either ids or value is filled here, and appendConditions() goes by whether ids is set, so even
  // an empty list of ids is written through appendIn().
  if (operation == "IN")
    ids = list;
  else
    value = CSqlExpression(list);
}

CTable::Row withDefined(CTable::Row row, std::initializer_list<OptionalField> fields) {
  for (const auto& field : fields) {
    if (field.value)
      row.emplace_back(field.column, *field.value);
  }
  return row;
}

void requireChange(int changedRows, const char* failure) {
  if (changedRows < 1)
    throw shared::exception::CEmptyResult(failure);
}

int requireId(const entities::CField<int>& id) {
  if (!id.isDefined())
    throw CDatabaseException("Need an id to update");
  return id();
}

bool CTable::contains(const Conditions& conditions) const {
  return m_engine->queryCount(*select(conditions, CQuery::count())) > 0;
}

void CTable::requireRoom() const {
  if (m_floor)
    m_floor->requireRoom();
}

int CTable::insert(Row row, std::initializer_list<OptionalField> optionalFields) const {
  requireRoom();
  return m_engine->queryInsert(m_engine->newQuery()->insertRow(m_table, withDefined(std::move(row), optionalFields)));
}

void CTable::insertRows(const std::vector<Row>& rows) const {
  // Without rows nothing is sent, and the floor is not asked either.
  if (rows.empty())
    return;
  requireRoom();
  m_engine->queryStatement(m_engine->newQuery()->insertRows(m_table, rows));
}

int CTable::insertWithId(int id, Row row) const {
  requireRoom();
  row.emplace_back(CDatabaseColumn(m_table.getKey()), id);
  m_engine->queryStatement(m_engine->newQuery()->insertRow(m_table, row));
  // The engine did not choose this id, so its sequence is moved on once the row is in, before a
  // later insert draws from it.
  m_engine->advanceIdSequence(m_table);
  return id;
}

int CTable::update(const Row& values, const Conditions& conditions) const {
  requireRoom();
  return m_engine->queryStatement(appendConditions(m_engine->newQuery()->update(m_table).set(values), conditions));
}

int CTable::remove(const Conditions& conditions) const {
  return m_engine->queryStatement(appendConditions(m_engine->newQuery()->deleteFrom(m_table), conditions));
}

void CTable::updateDefined(std::initializer_list<OptionalField> fields, const Conditions& conditions) const {
  // The first defined field serves twice: if there is none, nothing is written and no room is
  // asked for; otherwise its text is the one thrown.
  const auto* first = std::find_if(fields.begin(), fields.end(), [](const auto& field) { return field.value; });
  if (first != fields.end() && update(withDefined({}, fields), conditions) < 1)
    throw CDatabaseException(first->failure);
}

CTable::Query CTable::selectOneOf(const Conditions& conditions, const std::optional<CDatabaseColumn>& group,
                                  const std::vector<int>& ids) const {
  auto query = m_engine->newQuery();
  // selectAllWithKeys() has already restricted the keys, so the conditions go on with AND. With a
  // group the conditions come first, and its list opens the WHERE only when there are none.
  if (!group)
    appendConditions(query->selectAllWithKeys(m_table, ids), conditions, "AND ");
  else
    appendConditions(query->selectAll().from(m_table), conditions)
        .appendOneOf(conditions.empty() ? "WHERE " : "AND ", *group, ids);
  return query;
}

CQuery& CTable::appendConditions(CQuery& query, const Conditions& conditions, CQuery::Sql first) {
  // The first condition takes the given keyword and each later one AND: two give WHERE a AND b,
  // and none leaves the query as it was.
  CQuery::Sql keyword = first;
  for (const auto& condition : conditions) {
    if (condition.ids)
      query.appendIn(std::exchange(keyword, "AND "), condition.field, *condition.ids);
    else
      query.appendCondition(std::exchange(keyword, "AND "), condition.field, condition.comparison, condition.value);
  }
  return query;
}

}  // namespace database::common::requesters
