#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/database/common/SqlExpression.h"

namespace database::common {

/// Composes one SQL statement, clause by clause. Get one from IDatabaseRequester::newQuery, which knows the dialect:
///
///   query->select(kKeyword.id).from(kKeyword).where(kKeyword.name, "=", name).orderBy(kKeyword.id, CQuery::kDesc);
///
/// An argument of type Expression, as in all lists, is safe for any value (see CSqlExpression). An argument of type Sql
/// is pasted in as it is. A query belongs to the thread that builds it.
class CQuery {
public:
  using Expression = CSqlExpression;
  using Sql = std::string_view;
  using Assignments = std::vector<std::pair<CDatabaseColumn, Expression>>;

  enum EQueryType { kNotYetDefined, kSelect, kInsert, kUpdate, kDelete, kDrop, kCreate, kAlter, kVacuum };
  enum EOrderWay { kAsc, kDesc };

  /// An expression that is SQL, not a value: CFunction("CASE WHEN ", kPage.name, " = ", CSqlExpression(name), ...).
  /// String literals are pasted in; every other part is an Expression.
  class CFunction : public CSqlExpression {
  public:
    template <typename... Parts>
    explicit CFunction(const Parts&... parts) {
      (add(parts), ...);
    }

    static CFunction fromSql(Sql sql);

  private:
    template <std::size_t size>
    void add(const char (&sql)[size]) {
      appendSql(sql);
    }
    void add(const Expression& expression) { append(expression); }
  };

  CQuery() = default;
  CQuery(const CQuery&) = default;
  CQuery& operator=(const CQuery&) = default;
  virtual ~CQuery() = default;

  static CQuery customQuery(Sql text, EQueryType type = kNotYetDefined);

  /// The statement as the engines run it, and as a text with its values written out.
  Expression statement() const;
  std::string str() const { return statement().str(); }

  /// Fixed by the first writer that names a statement.
  EQueryType getQueryType() const { return m_type; }
  void changeQueryType(EQueryType type, bool onlyIfNotDefined = true);

  /// A select that runs again with every answer of its kind, as a list's are: an engine may keep it ready.
  CQuery& runsAgain() {
    m_runsAgain = true;
    return *this;
  }
  bool isRunAgain() const { return m_runsAgain; }

  CQuery& clear();
  CQuery& append(const CQuery& other);
  CQuery& append(const CFunction& sql);
  CQuery& appendText(Sql text);
  CQuery& closeParenthesis();

  template <typename... Items>
  CQuery& select(const Items&... items) {
    return start(kSelect).appendList("SELECT ", {Expression(items)...}, " ");
  }
  CQuery& selectAll();
  CQuery& selectCount();
  CQuery& selectExists(const CQuery& subQuery);
  /// Every column of the rows of `table` whose key is one of `ids`, which are bound as appendOneOf() binds them. The
  /// conditions that follow begin with AND.
  virtual CQuery& selectAllWithKeys(const CDatabaseTable& table, const std::vector<int>& ids);
  /// The key and `column` of the rows of `table` whose key is one of `ids`, which ascend, in their order: a whole
  /// statement, the ids bound as appendOneOf() binds them.
  virtual CQuery& selectValuesOfKeys(const CDatabaseTable& table, const CDatabaseColumn& column,
                                     const std::vector<int>& ids);

  /// Tables, or sub-selects, for which PostgreSQL wants an alias: from(as(subQuery, "name")).
  template <typename... Tables>
  CQuery& from(const Tables&... tables) {
    return appendList(" FROM ", {Expression(tables)...}, " ");
  }
  /// Names a common table expression where the dialect needs it.
  virtual CQuery& fromIfRequired(Sql name);
  CQuery& with(std::initializer_list<std::pair<Sql, const CQuery&>> namedQueries);
  CQuery& leftJoin(const CDatabaseTable& table, Sql alias);
  CQuery& on(const Expression& left, const Expression& right);
  CQuery& on(Sql leftTable, const CDatabaseColumn& leftColumn, Sql rightTable, const CDatabaseColumn& rightColumn);
  CQuery& appendUnionAll();

  CQuery& whereTrue();
  CQuery& where(const CFunction& condition);
  CQuery& andWhere(const CFunction& condition);
  CQuery& orWhere(const CFunction& condition);
  CQuery& where(const Expression& field, Sql comparison, const Expression& value);
  CQuery& andWhere(const Expression& field, Sql comparison, const Expression& value);
  CQuery& orWhere(const Expression& field, Sql comparison, const Expression& value);
  CQuery& appendCondition(Sql keyword, const Expression& field, Sql comparison, const Expression& value);
  /// The condition that `field` is one of `ids`. A dialect binds them as one value, so that one prepared statement
  /// serves lists of every length, however many ids the engine would take as parameters.
  virtual CQuery& appendOneOf(Sql keyword, const Expression& field, const std::vector<int>& ids);
  /// The same as the list of an IN condition, whose short lists are bound, or as the dialect binds a list as one value
  /// where it costs no more.
  virtual CQuery& appendIn(Sql keyword, const Expression& field, const std::vector<int>& ids);

  template <typename... Fields>
  CQuery& groupBy(const Fields&... fields) {
    return appendList(" GROUP BY ", {Expression(fields)...}, "");
  }

  /// Each field is followed by its way, which the last may leave out.
  template <typename... FieldsAndWays>
  CQuery& orderBy(const FieldsAndWays&... fieldsAndWays) {
    return appendOrder(" ORDER BY ", fieldsAndWays...);
  }
  CQuery& limit(int count);
  CQuery& limit(int count, int offset);

  /// Followed by values or by a select.
  template <typename... Names>
  CQuery& insertInto(const CDatabaseTable& table, const Names&... columns) {
    return appendInsert("INSERT INTO", table, {columns...});
  }
  /// The same, but a row with the same primary key is replaced, on both engines. Name all of the table's columns.
  template <typename... Names>
  CQuery& insertOrReplaceInto(const CDatabaseTable& table, const Names&... columns) {
    return appendInsertOrReplace(table, {columns...});
  }
  template <typename... Values>
  CQuery& values(const Values&... items) {
    return appendList(" VALUES  (", {Expression(items)...}, ") ");
  }
  /// A whole insert, for columns that are only known at run time.
  CQuery& insertRow(const CDatabaseTable& table, const Assignments& row);
  /// Several rows at once: each names the same columns, in the same order, as the first.
  CQuery& insertRows(const CDatabaseTable& table, const std::vector<Assignments>& rows);

  CQuery& update(const CDatabaseTable& table);
  /// Each column is followed by its value.
  template <typename... More>
  CQuery& set(const CDatabaseColumn& column, const Expression& value, const More&... more) {
    return appendAssignments(" SET ", column, value, more...);
  }
  CQuery& set(const Assignments& assignments);
  CQuery& deleteFrom(const CDatabaseTable& table);

  CQuery& dropTable(const CDatabaseTable& table);
  CQuery& alterTableAddColumn(const CDatabaseTable& table, Sql definition);
  /// Quotes the name.
  CQuery& createDatabase(const std::string& name);
  CQuery& vacuum();

  static std::string formatValue(const Expression& value) { return value.str(); }

  static CFunction min(const Expression& field);
  static CFunction max(const Expression& field);
  static CFunction average(const Expression& field);
  static CFunction sum(const Expression& field);
  static CFunction count();
  static CFunction count(const Expression& field);
  static CFunction distinct(const Expression& field);
  static CFunction coalesce(const Expression& field, const Expression& fallback);
  static CFunction cast(const Expression& field, Sql type);
  static CFunction castNumeric(const Expression& field);
  static CFunction minNumeric(const Expression& field);
  static CFunction maxNumeric(const Expression& field);
  static CFunction concatenate(const Expression& left, const Expression& right);
  /// Adds no parentheses.
  static CFunction math(const Expression& left, Sql operation, const Expression& right);
  static CFunction as(const Expression& field, Sql alias);
  static CFunction tableColumn(Sql table, const CDatabaseColumn& column);

  /// `start` counts from 0.
  virtual CFunction substr(const Expression& field, int start, int length) const;
  /// A stored date as milliseconds since 1970, in whole seconds.
  virtual CFunction dateToClientTime(const Expression& field) const;

protected:
  using Columns = std::vector<CDatabaseColumn>;

  virtual CQuery& appendInsertOrReplace(const CDatabaseTable& table, const Columns& columns);
  CQuery& appendInsert(Sql keyword, const CDatabaseTable& table, const Columns& columns);

  /// The ids between `open` and `close`, separated by commas.
  static std::string listOf(char open, const std::vector<int>& ids, char close);

  /// A clause that must follow all that is still to be written.
  void endWith(std::string clause) { m_ending = std::move(clause); }

private:
  CQuery& start(EQueryType type);
  CQuery& write(std::initializer_list<Sql> texts);
  CQuery& appendList(Sql head, std::initializer_list<Expression> items, Sql tail);
  void appendAssignment(Sql head, const CDatabaseColumn& column, const Expression& value);

  template <typename... More>
  CQuery& appendAssignments(Sql head, const CDatabaseColumn& column, const Expression& value, const More&... more) {
    appendAssignment(head, column, value);
    if constexpr (sizeof...(more) > 0)
      return appendAssignments(", ", more...);
    else
      return write({" "});
  }

  template <typename... More>
  CQuery& appendOrder(Sql head, const Expression& field, EOrderWay way = kAsc, const More&... more) {
    m_sql.appendSql(head).append(field).appendSql(way == kDesc ? " DESC" : "");
    if constexpr (sizeof...(more) > 0)
      appendOrder(",", more...);
    return *this;
  }

  Expression m_sql;
  std::string m_ending;
  EQueryType m_type = kNotYetDefined;
  bool m_runsAgain = false;
};

}  // namespace database::common
