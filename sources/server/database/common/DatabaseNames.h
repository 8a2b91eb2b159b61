#pragma once

#include <string_view>

// Names are written into SQL as they are, so they never come from outside. They don't own their texts.
namespace database::common {

class CDatabaseColumn {
public:
  constexpr explicit CDatabaseColumn(std::string_view name) : m_name(name) {}

  constexpr std::string_view getName() const { return m_name; }

private:
  std::string_view m_name;
};

class CDatabaseTable {
public:
  constexpr explicit CDatabaseTable(std::string_view name, std::string_view key = "id") : m_name(name), m_key(key) {}

  constexpr std::string_view getName() const { return m_name; }

  /// The columns of the primary key, separated by commas.
  constexpr std::string_view getKey() const { return m_key; }

private:
  std::string_view m_name;
  std::string_view m_key;
};

}  // namespace database::common
