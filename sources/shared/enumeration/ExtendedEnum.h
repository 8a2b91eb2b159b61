#pragma once

#include <initializer_list>
#include <ostream>
#include <string_view>
#include <type_traits>

#include "shared/enumeration/IExtendedEnum.h"

/// Declares an extended enum whose names are its constants without their k:
///
///   VIRELO_ENUM(EMeasureType, kAbsolute, kIncrement, kCumulative = 3);
#define VIRELO_ENUM(Name, ...) VIRELO_ENUM_WITH_NAMES(Name, (), __VA_ARGS__)

/// The same with other names:
///
///   VIRELO_ENUM_WITH_NAMES(EDatabaseEngine, ("sqlite", "postgresql"), kSqlite, kPostgresql);
#define VIRELO_ENUM_WITH_NAMES(Name, names, ...)                                                             \
  struct Name##Declaration {                                                                                 \
    enum Value : int { __VA_ARGS__ };                                                                        \
    friend const ::shared::enumeration::CEnumTable& tableOf(Value) {                                         \
      static const ::shared::enumeration::CEnumTable table(#Name, #__VA_ARGS__, VIRELO_BRACED names);        \
      return table;                                                                                          \
    }                                                                                                        \
    friend const std::string& toString(Value value) { return tableOf(value).nameOf(value); }                 \
    friend std::ostream& operator<<(std::ostream& stream, Value value) { return stream << toString(value); } \
  };                                                                                                         \
  using Name = ::shared::enumeration::CExtendedEnum<Name##Declaration>

#define VIRELO_BRACED(...) \
  { __VA_ARGS__ }

namespace shared::enumeration {

/// The values and names of one enumeration. A failed lookup logs the whole table and throws COutOfRange.
class CEnumTable {
public:
  /// `constants` is the text between the braces of the enum; without `names`, they are taken from it.
  CEnumTable(const char* name, std::string_view constants, std::initializer_list<const char*> names);

  const std::string& name() const { return m_name; }
  const std::vector<int>& values() const { return m_values; }
  const std::vector<std::string>& names() const { return m_names; }
  std::map<int, std::string> asMap() const;
  std::string join(const std::string& separator) const;

  bool contains(int value) const;
  bool contains(std::string_view name) const;

  int validated(int value) const;
  const std::string& nameOf(int value) const;
  int valueOf(std::string_view name) const;

private:
  std::size_t indexOf(int value) const;
  std::size_t indexOf(std::string_view name) const;
  void dumpContent() const;

  std::string m_name;
  std::vector<int> m_values;
  std::vector<std::string> m_names;  // in step with m_values
};

/// Always holds one of the declared values, at first the first. The constants (E::kX) are those of a plain enum, to
/// which an object converts: == and switch work as usual, and toString(E::kX) and << give a constant's name.
template <typename Declaration>
class CExtendedEnum : public IExtendedEnum, public Declaration {
public:
  using Value = typename Declaration::Value;

  CExtendedEnum() : m_value(table().values().front()) {}
  CExtendedEnum(Value value) : m_value(table().validated(value)) {}
  explicit CExtendedEnum(int value) : m_value(table().validated(value)) {}
  explicit CExtendedEnum(const std::string& name) : m_value(table().valueOf(name)) {}
  explicit CExtendedEnum(const char* name) : m_value(table().valueOf(name)) {}

  /// From an int or a name.
  template <typename Source, typename = std::enable_if_t<std::is_same_v<Source, int> ||
                                                         std::is_convertible_v<const Source&, std::string>>>
  CExtendedEnum& operator=(const Source& source) {
    m_value = CExtendedEnum(source).m_value;
    return *this;
  }

  operator Value() const { return static_cast<Value>(m_value); }
  explicit operator std::string() const { return toString(); }

  const std::string& getName() const override { return table().name(); }
  const std::string& toString() const override { return table().nameOf(m_value); }
  void fromString(const std::string& name) override { m_value = table().valueOf(name); }
  std::map<int, std::string> getAsMap() const override { return table().asMap(); }
  std::vector<int> getAllValues() const override { return table().values(); }
  std::vector<std::string> getAllStrings() const override { return table().names(); }

  /// The name of the constant that a text names, as toString() gives it; throws as the constructor from a name throws.
  static const std::string& nameOf(std::string_view name) { return table().nameOf(table().valueOf(name)); }
  static bool isDefined(int value) { return table().contains(value); }
  static bool isDefined(const std::string& name) { return table().contains(name); }
  static std::string joinStrings(const std::string& separator) { return table().join(separator); }

private:
  static const CEnumTable& table() { return tableOf(Value()); }

  int m_value;
};

template <typename T>
constexpr bool isExtendedEnum = std::is_base_of_v<IExtendedEnum, T>;

}  // namespace shared::enumeration
