/*
 * Composes the text of a statement in `m_sql`, in the order of the calls; no grammar is checked.
 * The public clause methods hand their parts to a few private writers, which paste texts of type
 * Sql as they are and append each Expression through the expression's own rules. start() notes the
 * type of the statement, and the first type noted stays. A clause set aside with endWith() joins
 * only in statement(), so clauses can be added until then. The virtual methods hold the default
 * wording, which a dialect overrides.
 */
#include "server/database/common/Query.h"

#include <stdexcept>

namespace database::common {

using CFunction = CQuery::CFunction;

// Needed for SQL held in a string_view: the constructor pastes only string literals and would take
// a view as an Expression, that is, as a value.
CFunction CFunction::fromSql(Sql sql) {
  CFunction function;
  function.appendSql(sql);
  return function;
}

CQuery CQuery::customQuery(Sql text, EQueryType type) {
  CQuery query;
  query.start(type).write({text});
  return query;
}

CSqlExpression CQuery::statement() const {
  // The ending goes on a copy, so a query may be read, extended and read again without the ending
  // landing in its middle or appearing twice.
  auto whole = m_sql;
  whole.appendSql(m_ending);
  return whole;
}

void CQuery::changeQueryType(EQueryType type, bool onlyIfNotDefined) {
  // kNotYetDefined never replaces a type. By default the first one wins: insertInto() followed by
  // select() stays kInsert, although select() passes kSelect.
  if (type != kNotYetDefined && (!onlyIfNotDefined || m_type == kNotYetDefined))
    m_type = type;
}

CQuery& CQuery::clear() {
  // Puts every field back to its initial value, so that the object can be reused; a field added to
  // the class needs its line here.
  m_sql = {};
  m_ending.clear();
  m_type = kNotYetDefined;
  m_runsAgain = false;
  return *this;
}

CQuery& CQuery::append(const CQuery& other) {
  // Takes the other query's text with its ending, but neither its type nor its runsAgain() mark.
  m_sql.append(other.statement());
  return *this;
}

CQuery& CQuery::append(const CFunction& sql) {
  m_sql.append(sql);
  return *this;
}

CQuery& CQuery::appendText(Sql text) {
  return write({" ", text, " "});
}

CQuery& CQuery::closeParenthesis() {
  return write({" ) "});
}

CQuery& CQuery::selectAll() {
  return start(kSelect).write({"SELECT * "});
}

CQuery& CQuery::selectCount() {
  return select(count());
}

CQuery& CQuery::selectExists(const CQuery& subQuery) {
  return start(kSelect).write({"SELECT EXISTS( "}).append(subQuery).write({") "});
}

// Writes nothing by default, so callers can name the expression whatever the dialect.
CQuery& CQuery::fromIfRequired(Sql) {
  return *this;
}

CQuery& CQuery::with(std::initializer_list<std::pair<Sql, const CQuery&>> namedQueries) {
  // The first query is headed by WITH and the later ones by a comma. No type is noted here, so the
  // statement that follows sets it.
  Sql head = " WITH ";
  for (const auto& [name, subQuery] : namedQueries)
    write({std::exchange(head, ", "), name, " AS ( "}).append(subQuery).closeParenthesis();
  return *this;
}

CQuery& CQuery::leftJoin(const CDatabaseTable& table, Sql alias) {
  return write({" LEFT JOIN ", table.getName(), " ", alias, " "});
}

CQuery& CQuery::on(const Expression& left, const Expression& right) {
  return appendCondition(" ON ", left, "=", right);
}

CQuery& CQuery::on(Sql leftTable, const CDatabaseColumn& leftColumn, Sql rightTable,
                   const CDatabaseColumn& rightColumn) {
  return on(tableColumn(leftTable, leftColumn), tableColumn(rightTable, rightColumn));
}

CQuery& CQuery::appendUnionAll() {
  return appendText("UNION ALL");
}

CQuery& CQuery::whereTrue() {
  // A condition that holds for every row, so that all conditions added later, even in a loop, can
  // begin with AND.
  return write({"WHERE 1=1 "});
}

CQuery& CQuery::where(const CFunction& condition) {
  return appendList("WHERE ", {condition}, " ");
}

CQuery& CQuery::andWhere(const CFunction& condition) {
  return appendList("AND ", {condition}, " ");
}

CQuery& CQuery::orWhere(const CFunction& condition) {
  return appendList("OR ", {condition}, " ");
}

CQuery& CQuery::where(const Expression& field, Sql comparison, const Expression& value) {
  return appendCondition("WHERE ", field, comparison, value);
}

CQuery& CQuery::andWhere(const Expression& field, Sql comparison, const Expression& value) {
  return appendCondition("AND ", field, comparison, value);
}

CQuery& CQuery::orWhere(const Expression& field, Sql comparison, const Expression& value) {
  return appendCondition("OR ", field, comparison, value);
}

CQuery& CQuery::appendCondition(Sql keyword, const Expression& field, Sql comparison, const Expression& value) {
  // The keyword brings its own trailing space, while the comparison gets its spaces here. Both are
  // pasted, so neither may carry a value from outside; `field` and `value` are Expressions.
  m_sql.appendSql(keyword).append(field);
  write({" ", comparison, " "});
  m_sql.append(value).appendSql(" ");
  return *this;
}

CQuery& CQuery::appendOneOf(Sql keyword, const Expression& field, const std::vector<int>& ids) {
  return appendIn(keyword, field, ids);
}

CQuery& CQuery::appendIn(Sql keyword, const Expression& field, const std::vector<int>& ids) {
  // Only the word IN is written here; the parentheses around the ids have to come from the
  // Expression made of the vector.
  return appendCondition(keyword, field, "IN", ids);
}

CQuery& CQuery::selectAllWithKeys(const CDatabaseTable& table, const std::vector<int>& ids) {
  return selectAll().from(table).appendOneOf("WHERE ", CDatabaseColumn(table.getKey()), ids);
}

CQuery& CQuery::selectValuesOfKeys(const CDatabaseTable& table, const CDatabaseColumn& column,
                                   const std::vector<int>& ids) {
  const CDatabaseColumn key(table.getKey());
  // The key is selected too because an id without a row is simply absent from the answer: match
  // rows to ids by key, not by position.
  return select(key, column).from(table).appendOneOf("WHERE ", key, ids).orderBy(key);
}

std::string CQuery::listOf(char open, const std::vector<int>& ids, char close) {
  std::string list(1, open);
  // Eight characters an id is an estimate, and longer ids only make the string grow. The ids 4 and
  // 17 between parentheses give (4,17), and no ids give just the two brackets.
  list.reserve(8 * ids.size() + 2);
  for (const int id : ids) {
    // Beyond the opening bracket, the list already holds an id.
    if (list.size() > 1)
      list.push_back(',');
    list += std::to_string(id);
  }
  list.push_back(close);
  return list;
}

CQuery& CQuery::limit(int count) {
  return write({" LIMIT ", std::to_string(count), " "});
}

CQuery& CQuery::limit(int count, int offset) {
  return limit(count).write({"OFFSET ", std::to_string(offset), " "});
}

CQuery& CQuery::insertRow(const CDatabaseTable& table, const Assignments& row) {
  Columns columns;
  Expression list;
  for (const auto& [column, value] : row) {
    // `columns` is still empty for the first value, which thus gets no comma; the column must be
    // pushed after this test. values() receives the finished list as a single item.
    list.appendSql(columns.empty() ? "" : ",").append(value);
    columns.push_back(column);
  }
  return appendInsert("INSERT INTO", table, columns).values(list);
}

CQuery& CQuery::insertRows(const CDatabaseTable& table, const std::vector<Assignments>& rows) {
  Columns columns;
  // at() throws std::out_of_range when there are no rows, before anything is written.
  for (const auto& assignment : rows.at(0))
    columns.push_back(assignment.first);
  appendInsert("INSERT INTO", table, columns);
  Sql head = " VALUES (";
  for (const auto& row : rows) {
    // Compares the number of columns, not their names: keeping to the order of the first row is up
    // to the caller. By now the query holds the start of the insert, so after the exception it is
    // not fit to run.
    if (row.size() != columns.size())
      throw std::invalid_argument("The rows of an insert must name the same columns");
    // The first value of a row takes the head, the others a comma. Rows of 1, 2 and 3, 4 become
    // VALUES (1,2), (3,4), the last parenthesis being written after the loop.
    Sql separator = std::exchange(head, "), (");
    for (const auto& [column, value] : row)
      m_sql.appendSql(std::exchange(separator, ",")).append(value);
  }
  return write({") "});
}

CQuery& CQuery::update(const CDatabaseTable& table) {
  return start(kUpdate).write({" UPDATE  ", table.getName(), " "});
}

CQuery& CQuery::set(const Assignments& assignments) {
  // SET goes out with the first assignment, so an empty list writes none.
  Sql head = " SET ";
  for (const auto& [column, value] : assignments)
    appendAssignment(std::exchange(head, ", "), column, value);
  return write({" "});
}

CQuery& CQuery::deleteFrom(const CDatabaseTable& table) {
  return start(kDelete).write({" DELETE FROM  ", table.getName(), " "});
}

CQuery& CQuery::dropTable(const CDatabaseTable& table) {
  return start(kDrop).write({"DROP TABLE ", table.getName()});
}

CQuery& CQuery::alterTableAddColumn(const CDatabaseTable& table, Sql definition) {
  return start(kAlter).write({" ALTER TABLE ", table.getName(), " ADD COLUMN ", definition});
}

CQuery& CQuery::createDatabase(const std::string& name) {
  std::string escaped;
  // A double quote inside a quoted SQL identifier is written twice: my"db becomes "my""db".
  for (const char character : name)
    escaped.append(character == '"' ? 2 : 1, character);
  return start(kCreate).write({"CREATE DATABASE \"", escaped, "\""});
}

CQuery& CQuery::vacuum() {
  // Drops the text written before, as VACUUM stands alone. A type noted earlier stays, since
  // start() keeps the first; clear() resets both.
  m_sql = {};
  return start(kVacuum).write({"VACUUM;"});
}

CFunction CQuery::min(const Expression& field) {
  return CFunction("min(", field, ")");
}

CFunction CQuery::max(const Expression& field) {
  return CFunction("max(", field, ")");
}

CFunction CQuery::average(const Expression& field) {
  return CFunction("avg(", field, ")");
}

CFunction CQuery::sum(const Expression& field) {
  return CFunction("sum(", field, ")");
}

CFunction CQuery::count() {
  return CFunction("COUNT(*)");
}

CFunction CQuery::count(const Expression& field) {
  return CFunction("COUNT(", field, ")");
}

CFunction CQuery::distinct(const Expression& field) {
  // Can be nested: count(distinct(field)) gives COUNT(DISTINCT(field)).
  return CFunction("DISTINCT(", field, ")");
}

CFunction CQuery::coalesce(const Expression& field, const Expression& fallback) {
  return CFunction("coalesce(", field, ", ", fallback, ")");
}

CFunction CQuery::cast(const Expression& field, Sql type) {
  // Borrows as() for its wording, since a cast also reads: field AS type.
  return CFunction("cast(", as(field, type), ")");
}

CFunction CQuery::castNumeric(const Expression& field) {
  return cast(field, "numeric");
}

CFunction CQuery::minNumeric(const Expression& field) {
  // Values stored as text would otherwise compare character by character, with "10" below "9".
  return min(castNumeric(field));
}

CFunction CQuery::maxNumeric(const Expression& field) {
  return max(castNumeric(field));
}

CFunction CQuery::concatenate(const Expression& left, const Expression& right) {
  return math(left, "||", right);
}

CFunction CQuery::math(const Expression& left, Sql operation, const Expression& right) {
  // As no parentheses are added, multiplying the result of a + b by c reads a + b * c, which SQL
  // takes as a + (b * c).
  return CFunction(left, " ", CFunction::fromSql(operation), " ", right);
}

CFunction CQuery::as(const Expression& field, Sql alias) {
  return CFunction(field, " AS ", CFunction::fromSql(alias));
}

CFunction CQuery::tableColumn(Sql table, const CDatabaseColumn& column) {
  // Wrapping the name in a CDatabaseTable makes it a name in the SQL rather than a text value.
  return CFunction(CDatabaseTable(table), ".", column);
}

CFunction CQuery::substr(const Expression& field, int start, int length) const {
  // SQL counts characters from 1, so a start of 0 with a length of 4 becomes substr(field, 1, 4).
  return CFunction("substr(", field, ", ", start + 1, ", ", length, ")");
}

CFunction CQuery::dateToClientTime(const Expression& field) const {
  return CFunction(field);
}

CQuery& CQuery::appendInsertOrReplace(const CDatabaseTable& table, const Columns& columns) {
  // This is SQLite's syntax, which PostgreSQL does not know; a dialect for it has to override
  // this.
  return appendInsert("INSERT OR REPLACE INTO", table, columns);
}

CQuery& CQuery::appendInsert(Sql keyword, const CDatabaseTable& table, const Columns& columns) {
  start(kInsert).write({" ", keyword, " ", table.getName()});
  // The opening parenthesis comes with the first column, so at least one column is needed.
  Sql separator = " (";
  for (const auto& column : columns)
    write({std::exchange(separator, ","), column.getName()});
  return write({") "});
}

// Most statements are a few hundred characters long; a custom one is written whole at once.
CQuery& CQuery::start(EQueryType type) {
  constexpr std::size_t kUsualLength = 256;
  // A select nested in a statement already begun finds text here and reserves nothing.
  if (type != kNotYetDefined && m_sql.empty())
    m_sql.reserve(kUsualLength);
  changeQueryType(type);
  return *this;
}

CQuery& CQuery::write(std::initializer_list<Sql> texts) {
  for (const auto text : texts)
    m_sql.appendSql(text);
  return *this;
}

CQuery& CQuery::appendList(Sql head, std::initializer_list<Expression> items, Sql tail) {
  // The first item goes out with the head even when it is empty, while later empty ones are
  // skipped along with their comma: items a, empty and b give a,b. With no items, only the tail is
  // written.
  for (const auto& item : items) {
    if (&item == items.begin())
      m_sql.appendSql(head).append(item);
    else if (!item.empty())
      m_sql.appendSql(",").append(item);
  }
  return write({tail});
}

void CQuery::appendAssignment(Sql head, const CDatabaseColumn& column, const Expression& value) {
  write({head, column.getName(), "="});
  m_sql.append(value);
}

}  // namespace database::common
