/*
 * Reads a flat JSON object of arrays straight from its bytes, in one pass and without building a
 * tree. CArraysBody::read drives the scanner member by member and gives up at the first byte
 * outside the plain form, so that a caller can turn to CDataContainer instead, as idsIn does.
 * Member names stay views into the body, while integers and texts are copied.
 */
#include "server/web/rest/ArraysBody.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "shared/DataContainer.h"

namespace web::rest {
namespace {

constexpr bool isWhiteSpace(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

// A byte of a UTF-8 sequence fails whether char is signed or not: it is either negative or above
// 0x7e.
constexpr bool isPlain(char character) {
  return character >= 0x20 && character <= 0x7e && character != '"' && character != '\\';
}

constexpr bool isDigit(char character) {
  return character >= '0' && character <= '9';
}

/// Moves through a body, and fails at the first byte that is not of the plain form.
class CScanner {
public:
  explicit CScanner(std::string_view text) : m_text(text) {}

  bool atEnd() {
    skipWhiteSpace();
    return m_at == m_text.size();
  }

  /// Takes the character, after white space.
  bool take(char expected) {
    skipWhiteSpace();
    if (m_at == m_text.size() || m_text[m_at] != expected)
      return false;
    ++m_at;
    return true;
  }

  // Moves past white space alone, so the character itself can still be taken afterwards.
  bool peek(char expected) {
    skipWhiteSpace();
    return m_at < m_text.size() && m_text[m_at] == expected;
  }

  bool text(std::string_view& value) {
    if (!take('"'))
      return false;
    const auto start = m_at;
    while (m_at < m_text.size() && isPlain(m_text[m_at]))
      ++m_at;
    if (m_at == m_text.size() || m_text[m_at] != '"')
      return false;
    // The view leaves out both quotes, and the increment steps over the closing one: for "ab" at
    // 0, start is 1, the length is 3 - 1 = 2 and m_at ends at 4.
    value = m_text.substr(start, m_at++ - start);
    return true;
  }

  // On failure m_at has moved past white space at most, and value is untouched.
  bool integer(int& value) {
    skipWhiteSpace();
    const bool negative = m_at < m_text.size() && m_text[m_at] == '-';
    const auto start = m_at + (negative ? 1 : 0);
    auto end = start;
    while (end < m_text.size() && isDigit(m_text[end]))
      ++end;
    // INT_MAX has ten digits, so more cannot fit, and ten cannot overflow the long long below.
    const auto digits = end - start;
    // A fraction or an exponent makes it a double, which the tree reads otherwise.
    if (digits == 0 || digits > 10 || (m_text[start] == '0' && (digits > 1 || negative)) ||
        (end < m_text.size() && (m_text[end] == '.' || m_text[end] == 'e' || m_text[end] == 'E')))
      return false;
    long long magnitude = 0;
    for (auto at = start; at < end; ++at)
      magnitude = magnitude * 10 + (m_text[at] - '0');
    const long long signedValue = negative ? -magnitude : magnitude;
    // Ten digits can still be too many: 2147483648 is refused, but -2147483648 is INT_MIN and
    // passes.
    if (signedValue < INT_MIN || signedValue > INT_MAX)
      return false;
    value = static_cast<int>(signedValue);
    m_at = end;
    return true;
  }

private:
  void skipWhiteSpace() {
    while (m_at < m_text.size() && isWhiteSpace(m_text[m_at]))
      ++m_at;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

}  // namespace

std::optional<CArraysBody> CArraysBody::read(std::string_view body) {
  CScanner scanner(body);
  CArraysBody read;
  if (!scanner.take('{'))
    return std::nullopt;
  // The closing brace is tried before a comma, so {} is read, while a trailing comma fails for
  // want of a name after it.
  for (bool first = true; !scanner.take('}'); first = false) {
    std::string_view name;
    if ((!first && !scanner.take(',')) || !scanner.text(name) || read.has(name) || !scanner.take(':') ||
        !scanner.take('['))
      return std::nullopt;
    auto& member = read.m_members.emplace_back(Member{name, {}, {}});
    // The first element settles the type of the whole array, so [1,"a"] is refused. An empty array
    // leaves both vectors empty.
    const bool ofTexts = scanner.peek('"');
    for (bool firstElement = true; !scanner.take(']'); firstElement = false) {
      if (!firstElement && !scanner.take(','))
        return std::nullopt;
      if (ofTexts) {
        std::string_view text;
        if (!scanner.text(text))
          return std::nullopt;
        member.texts.emplace_back(text);
      } else if (int value = 0; scanner.integer(value)) {
        member.integers.push_back(value);
      } else {
        return std::nullopt;
      }
    }
  }
  if (!scanner.atEnd())
    return std::nullopt;
  return read;
}

const std::vector<int>* CArraysBody::integers(std::string_view name) const {
  const auto* member = find(name);
  return member && member->texts.empty() ? &member->integers : nullptr;
}

std::vector<int>* CArraysBody::integers(std::string_view name) {
  // The cast only takes off the const that as_const added, as this object is not const itself.
  return const_cast<std::vector<int>*>(std::as_const(*this).integers(name));
}

const std::vector<std::string>* CArraysBody::texts(std::string_view name) const {
  const auto* member = find(name);
  return member && member->integers.empty() ? &member->texts : nullptr;
}

const CArraysBody::Member* CArraysBody::find(std::string_view name) const {
  const auto found =
      std::find_if(m_members.begin(), m_members.end(), [name](const Member& member) { return member.name == name; });
  return found == m_members.end() ? nullptr : &*found;
}

std::vector<int> idsIn(const std::string& body, std::string_view name) {
  if (auto plain = CArraysBody::read(body)) {
    if (auto* ids = plain->integers(name))
      return std::move(*ids);
  }
  // Also reached when the plain form was read but the member is absent or holds texts, so that
  // CDataContainer decides the outcome.
  return shared::CDataContainer(body).get<std::vector<int>>(std::string(name));
}

}  // namespace web::rest
