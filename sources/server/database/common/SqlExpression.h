#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "server/database/common/DatabaseNames.h"

namespace boost::posix_time {
class ptime;
}
namespace Poco {
class DateTime;
class Timestamp;
}  // namespace Poco
namespace shared {
class CDataContainer;
}
namespace shared::enumeration {
class IExtendedEnum;
}

namespace database::common {

class CQuery;

/// A piece of SQL that keeps its values apart from its text. The engines bind them, so no value can change what a
/// statement does, and one prepared statement serves all values.
///
/// The conversions are implicit on purpose: wherever the query builder takes an expression, a table or a column stands
/// for its name, a query for a sub-select in parentheses, and anything else, texts included, for a value.
class CSqlExpression {
public:
  struct Parameter {
    std::size_t position;  // of its question mark in the text
    bool isText;           // else it is an integer
    std::string ownText;
    /// A large text instead, shared by the copies that the builder makes on the way to a statement.
    std::shared_ptr<const std::string> sharedText;
    long long integer;
    bool isShown = false;  // in the log: the server's own texts are, those that may have come from outside are not
    /// A text of the caller's instead, not copied at all.
    const std::string* borrowedText = nullptr;

    /// Empty for an integer.
    const std::string& text() const { return borrowedText ? *borrowedText : sharedText ? *sharedText : ownText; }
  };

  /// The longest list of ids that is bound: a statement over as many stays under what a connection keeps prepared.
  static constexpr std::size_t kLongestBoundIdList = 256;

  CSqlExpression() = default;
  CSqlExpression(const CDatabaseTable& table) : m_text(table.getName()) {}
  CSqlExpression(const CDatabaseColumn& column) : m_text(column.getName()) {}
  CSqlExpression(const CQuery& subQuery);

  CSqlExpression(std::string text);
  CSqlExpression(std::string_view text) : CSqlExpression(std::string(text)) {}
  /// A literal of the server's own, which the log shows.
  CSqlExpression(const char* text) { appendText(text, kShown); }
  CSqlExpression(const boost::posix_time::ptime& time);
  /// Both in local time, like every stored date.
  CSqlExpression(const Poco::DateTime& time);
  CSqlExpression(const Poco::Timestamp& time);
  CSqlExpression(const shared::CDataContainer& container);
  CSqlExpression(const shared::enumeration::IExtendedEnum& value);

  /// A number, a boolean, a character or a constant of an extended enum.
  template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>>
  CSqlExpression(T value) {
    if constexpr (std::is_enum_v<T>)
      appendText(toString(value), kShown);
    else if constexpr (std::is_same_v<T, bool>)
      appendText(value ? "1" : "0", kShown);
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>)
      appendText(std::string(1, static_cast<char>(value)), kShown);
    else if constexpr (std::is_floating_point_v<T>)
      appendReal(value, std::is_same_v<T, float> ? 9 : 17);
    else if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(long long))
      appendSql(std::to_string(value));
    else
      appendInteger(value);
  }

  /// The list of an IN condition. An empty one matches no row.
  template <typename T>
  CSqlExpression(const std::vector<T>& values) {
    if constexpr (std::is_same_v<T, int>) {
      if (values.size() <= kLongestBoundIdList) {
        std::size_t length = 1;
        while (length < values.size())
          length *= 2;
        m_parameters.reserve(length);  // grown an id at a time, the list would be moved as often as it doubles
        m_text.reserve(3 * length + 4);
      }
    }
    appendSql(values.empty() ? "( NULL" : "( ");
    const char* separator = "";
    for (const auto& value : values) {
      // The engines limit the number of parameters, and a list of ids can be long. A short one is bound, so that one
      // prepared statement serves all lists of its length.
      appendSql(separator);
      if constexpr (std::is_same_v<T, int>) {
        if (values.size() <= kLongestBoundIdList)
          appendInteger(value);
        else
          appendSql(std::to_string(value));
      } else {
        append(value);
      }
      separator = ", ";
    }
    // A bound list is as long as the next power of two, its last id named again, so that a few prepared statements
    // serve lists of every length.
    if constexpr (std::is_same_v<T, int>) {
      if (!values.empty() && values.size() <= kLongestBoundIdList) {
        for (auto length = values.size(); (length & (length - 1)) != 0; ++length) {
          appendSql(separator);
          appendInteger(values.back());
        }
      }
    }
    appendSql(") ");
  }

  /// A text value of the server's own, such as a table's name, which the log shows.
  static CSqlExpression ownText(std::string_view text);
  /// A text value that is not copied: the caller keeps it, unchanged, until the statement has run. For a value that
  /// may be large, stored while other threads wait for the database.
  static CSqlExpression borrowedText(const std::string& text);

  CSqlExpression& append(const CSqlExpression& other);

  /// A value of a statement that runs often, given without an expression of its own: an integer, or a text that the
  /// caller keeps, unchanged, until the statement has run, which the log shows only if it is the server's own.
  struct Value {
    Value(int number) : integer(number) {}
    Value(long long number) : integer(number) {}
    Value(const std::string& kept, bool isTheServersOwn = false) : text(&kept), isShown(isTheServersOwn) {}
    Value(std::string&&) = delete;
    Value(const char*) = delete;

    const std::string* text = nullptr;
    long long integer = 0;
    bool isShown = false;
  };

  /// A copy whose parameters take these values in their order, for a statement that runs often, such as one for each
  /// value stored: it is built once, and a run copies only its text and its list of parameters. Throws
  /// std::invalid_argument unless there is a value for each parameter.
  CSqlExpression withValues(std::initializer_list<Value> values) const;

  /// Pastes the text in as it is: never give it anything that comes from outside.
  CSqlExpression& appendSql(std::string_view sql);

  bool empty() const { return m_text.empty(); }

  /// Room for a statement of this length, and a few values, so that building one grows neither a few times.
  void reserve(std::size_t textLength);

  /// The SQL with a question mark for each parameter.
  const std::string& text() const { return m_text; }
  const std::vector<Parameter>& parameters() const { return m_parameters; }

  /// The SQL with its values written out as literals.
  std::string str() const;

  /// The same with '?' for each text that may have come from outside, since those hold passwords too.
  std::string forLog() const;

  /// The SQL with each parameter replaced by what `write(parameter)` returns.
  template <typename Writer>
  std::string render(const Writer& write) const {
    std::string sql;
    std::size_t done = 0;
    for (const auto& parameter : m_parameters) {
      sql.append(m_text, done, parameter.position - done).append(write(parameter));
      done = parameter.position + 1;
    }
    return sql.append(m_text, done);
  }

private:
  static constexpr bool kShown = true;

  void appendText(std::string text, bool isShown = false);
  void appendInteger(long long integer);
  void appendReal(double value, int digits);

  std::string m_text;
  std::vector<Parameter> m_parameters;
};

}  // namespace database::common
