#include "server/database/common/SqlExpression.h"

#include <array>
#include <cstdio>
#include <utility>

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include "server/database/common/Query.h"
#include "shared/DataContainer.h"
#include "shared/dateTime/IsoTime.h"

namespace database::common {
namespace {

std::string quote(const std::string& text) {
  std::string literal = "'";
  for (const char character : text)
    literal.append(character == '\'' ? 2 : 1, character);
  return literal + "'";
}

}  // namespace

CSqlExpression::CSqlExpression(const CQuery& subQuery) {
  appendSql("(").append(subQuery.statement()).appendSql(")");
}

CSqlExpression::CSqlExpression(std::string text) {
  appendText(std::move(text));
}

CSqlExpression::CSqlExpression(const boost::posix_time::ptime& time)
    : CSqlExpression(shared::dateTime::toIsoString(time)) {}

CSqlExpression::CSqlExpression(const Poco::DateTime& time)
    : CSqlExpression(Poco::DateTimeFormatter::format(Poco::LocalDateTime(time), "%Y%m%dT%H%M%S")) {}

CSqlExpression::CSqlExpression(const Poco::Timestamp& time) : CSqlExpression(Poco::DateTime(time)) {}

CSqlExpression::CSqlExpression(const shared::CDataContainer& container) : CSqlExpression(container.serialize()) {}

CSqlExpression::CSqlExpression(const shared::enumeration::IExtendedEnum& value) : CSqlExpression(value.toString()) {}

CSqlExpression& CSqlExpression::append(const CSqlExpression& other) {
  for (const auto& parameter : other.m_parameters)
    m_parameters.emplace_back(parameter).position += m_text.size();
  return appendSql(other.m_text);
}

CSqlExpression& CSqlExpression::appendSql(std::string_view sql) {
  m_text += sql;
  return *this;
}

std::string CSqlExpression::str() const {
  return render(
      [](const Parameter& value) { return value.isText ? quote(value.text) : std::to_string(value.integer); });
}

std::string CSqlExpression::forLog() const {
  std::string masked;
  bool isQuoted = false;
  char previous = '\0';
  for (const char character : str()) {
    if (character == '\'') {
      // A doubled quote ends a literal and at once begins it again.
      if (!isQuoted && previous != '\'')
        masked += "'?'";
      isQuoted = !isQuoted;
    } else if (!isQuoted) {
      masked += character;
    }
    previous = character;
  }
  return masked;
}

void CSqlExpression::appendText(std::string text) {
  m_parameters.push_back({m_text.size(), true, std::move(text), 0});
  m_text += '?';
}

void CSqlExpression::appendInteger(long long integer) {
  m_parameters.push_back({m_text.size(), false, {}, integer});
  m_text += '?';
}

void CSqlExpression::appendReal(double value, int digits) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.*g", digits, value);
  m_text += text.data();
}

}  // namespace database::common
