#pragma once

#include <utility>

namespace database::entities {

/// One value of a record, and whether anybody has set it: read with `record.name()`, set with `record.name = value`.
/// An undefined field reads as its default. Assigning another field copies its flag too.
template <typename T>
class CField {
public:
  CField() = default;
  explicit CField(T defaultValue) : m_value(std::move(defaultValue)) {}

  CField& operator=(T value) {
    m_value = std::move(value);
    m_isDefined = true;
    return *this;
  }

  const T& operator()() const { return m_value; }
  bool isDefined() const { return m_isDefined; }

private:
  T m_value{};
  bool m_isDefined = false;
};

}  // namespace database::entities
