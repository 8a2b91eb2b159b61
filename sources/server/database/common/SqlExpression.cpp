/*
 * Builds SQL in which each bound value leaves a question mark in the text and a parameter that
 * records where that mark stands. Text and list are extended together, and joining two pieces
 * shifts the positions of the second, so the parameters stay in the order of their marks. str and
 * forLog rely on that order to write the values back in as literals.
 */
#include "server/database/common/SqlExpression.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include "server/database/common/Query.h"
#include "shared/DataContainer.h"
#include "shared/dateTime/IsoTime.h"

namespace database::common {
namespace {

// Doubles each single quote, so that the text can't end its literal early: O'Brien becomes
// 'O''Brien'.
std::string quote(const std::string& text) {
  std::string literal = "'";
  for (const char character : text)
    literal.append(character == '\'' ? 2 : 1, character);
  return literal + "'";
}

/// The literal after each PASSWORD, as in CREATE ROLE, becomes '?'.
std::string hidePasswords(std::string sql) {
  constexpr std::string_view kKeyword = "password";
  const auto isKeywordAt = [&sql, kKeyword](std::size_t at) {
    return std::equal(
        kKeyword.begin(), kKeyword.end(), sql.begin() + static_cast<std::ptrdiff_t>(at),
        [](char expected, char found) { return expected == std::tolower(static_cast<unsigned char>(found)); });
  };
  for (std::size_t at = 0; at + kKeyword.size() <= sql.size(); ++at) {
    if (!isKeywordAt(at))
      continue;
    auto start = sql.find_first_not_of(" \t\n", at + kKeyword.size());
    if (start == std::string::npos || sql[start] != '\'')
      continue;
    auto end = start + 1;
    // A doubled quote belongs to the literal, so the scan steps over both: in 'a''b' it ends at
    // the last quote, not the second. A literal that is never closed is hidden up to the end of
    // the text.
    while (end < sql.size() && (sql[end] != '\'' || (end + 1 < sql.size() && sql[end + 1] == '\'')))
      end += sql[end] == '\'' ? 2 : 1;
    sql.replace(start, std::min(end + 1, sql.size()) - start, "'?'");
    at = start;
  }
  return sql;
}

}  // namespace

// The parenthesis goes in first, so append moves the sub-query's parameters on by one.
CSqlExpression::CSqlExpression(const CQuery& subQuery) {
  appendSql("(").append(subQuery.statement()).appendSql(")");
}

CSqlExpression::CSqlExpression(std::string text) {
  appendText(std::move(text));
}

CSqlExpression::CSqlExpression(const boost::posix_time::ptime& time) {
  appendText(shared::dateTime::toIsoString(time), kShown);
}

CSqlExpression::CSqlExpression(const Poco::DateTime& time) {
  appendText(Poco::DateTimeFormatter::format(Poco::LocalDateTime(time), "%Y%m%dT%H%M%S"), kShown);
}

CSqlExpression::CSqlExpression(const Poco::Timestamp& time) : CSqlExpression(Poco::DateTime(time)) {}

CSqlExpression::CSqlExpression(const shared::CDataContainer& container) : CSqlExpression(container.serialize()) {}

CSqlExpression::CSqlExpression(const shared::enumeration::IExtendedEnum& value) {
  appendText(value.toString(), kShown);
}

CSqlExpression CSqlExpression::ownText(std::string_view text) {
  CSqlExpression expression;
  expression.appendText(std::string(text), kShown);
  return expression;
}

CSqlExpression CSqlExpression::borrowedText(const std::string& text) {
  CSqlExpression expression;
  expression.m_parameters.push_back({0, true, {}, {}, 0, false, &text});
  expression.m_text = "?";
  return expression;
}

CSqlExpression& CSqlExpression::append(const CSqlExpression& other) {
  // Grows at least twofold, since reserving just what each call needs would move the whole list at
  // nearly every append.
  if (const auto needed = m_parameters.size() + other.m_parameters.size(); needed > m_parameters.capacity())
    m_parameters.reserve(std::max(needed, 2 * m_parameters.capacity()));
  // The positions count from the start of the other text, so they are shifted by the length of
  // this one before that text is joined on: a mark at 0 appended to "id = " moves to 5.
  for (const auto& parameter : other.m_parameters)
    m_parameters.emplace_back(parameter).position += m_text.size();
  return appendSql(other.m_text);
}

CSqlExpression CSqlExpression::withValues(std::initializer_list<Value> values) const {
  if (values.size() != m_parameters.size())
    throw std::invalid_argument("values : there must be one for each parameter");
  CSqlExpression statement(*this);
  auto parameter = statement.m_parameters.begin();
  for (const auto& value : values) {
    parameter->isText = value.text != nullptr;
    // The old texts are dropped because text() would fall back on them for an integer, whose
    // borrowed text is null. The position stays, as the copied SQL is unchanged.
    parameter->ownText.clear();
    parameter->sharedText.reset();
    parameter->borrowedText = value.text;
    parameter->integer = value.integer;
    (parameter++)->isShown = value.isShown;
  }
  return statement;
}

void CSqlExpression::reserve(std::size_t textLength) {
  constexpr std::size_t kFewValues = 4;
  m_text.reserve(textLength);
  m_parameters.reserve(kFewValues);
}

CSqlExpression& CSqlExpression::appendSql(std::string_view sql) {
  m_text += sql;
  return *this;
}

std::string CSqlExpression::str() const {
  return render(
      [](const Parameter& value) { return value.isText ? quote(value.text()) : std::to_string(value.integer); });
}

// The text itself is the server's own: nothing from outside is ever pasted in.
std::string CSqlExpression::forLog() const {
  return hidePasswords(render([](const Parameter& value) {
    if (!value.isText)
      return std::to_string(value.integer);
    return value.isShown ? quote(value.text()) : std::string("'?'");
  }));
}

// Copying a short text costs less than sharing it.
void CSqlExpression::appendText(std::string text, bool isShown) {
  constexpr std::size_t kSharedFrom = 4096;
  // The position is taken before the question mark is added, so it is the index of that mark.
  auto& parameter = m_parameters.emplace_back(Parameter{m_text.size(), true, {}, {}, 0, isShown});
  if (text.size() < kSharedFrom)
    parameter.ownText = std::move(text);
  else
    parameter.sharedText = std::make_shared<const std::string>(std::move(text));
  m_text += '?';
}

void CSqlExpression::appendInteger(long long integer) {
  m_parameters.push_back({m_text.size(), false, {}, {}, integer});
  m_text += '?';
}

// Goes into the text as digits, not as a parameter, so statements with different reals differ in
// their text. With 17 digits a double reads back exactly: 0.1 becomes 0.10000000000000001.
void CSqlExpression::appendReal(double value, int digits) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.*g", digits, value);
  m_text += text.data();
}

}  // namespace database::common
