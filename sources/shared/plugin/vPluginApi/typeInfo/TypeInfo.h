/*
 * Describes, for each data type, the limits that a keyword puts on its values. The limits are
 * std::optional, so that one never set differs from one set to zero. An object is built empty or
 * from a constructor, narrowed by chained setters, then read through serialize(). A data type
 * without limits uses CEmptyTypeInfo, which also serves as CBoolTypeInfo.
 */
#pragma once

#include <optional>
#include <string>

#include "shared/plugin/vPluginApi/typeInfo/ITypeInfo.h"

// Each class writes only what was set, so every Empty is "{}".
namespace shared::plugin::vPluginApi::typeInfo {

class CEmptyTypeInfo : public ITypeInfo {
public:
  // Only declared here, because the class is still incomplete at this point; the definition is in
  // TypeInfo.cpp.
  static const CEmptyTypeInfo Empty;

  CDataContainer serialize() const override { return {}; }
};

using CBoolTypeInfo = CEmptyTypeInfo;

class CIntTypeInfo : public ITypeInfo {
public:
  static const CIntTypeInfo Empty;

  constexpr CIntTypeInfo() = default;
  // Takes both bounds at once; for a single bound, start from the default constructor and call one
  // setter. A step left out stays unset and is not serialized.
  constexpr CIntTypeInfo(int min, int max, std::optional<int> step = {}) : m_min(min), m_max(max), m_step(step) {}

  // The setters return a reference to this object, not a copy. After a chain on a temporary, such
  // as CIntTypeInfo().setMin(1), copy the result or use it within the same expression, since the
  // temporary dies at its end.
  CIntTypeInfo& setMin(int min);
  CIntTypeInfo& setMax(int max);
  CIntTypeInfo& setStep(int step);

  CDataContainer serialize() const override;

private:
  std::optional<int> m_min;
  std::optional<int> m_max;
  std::optional<int> m_step;
};

/// The whole numbers from 0 to 100.
class CPercentageTypeInfo : public ITypeInfo {
public:
  CDataContainer serialize() const override;
};

class CDoubleTypeInfo : public ITypeInfo {
public:
  static const CDoubleTypeInfo Empty;

  CDoubleTypeInfo& setMin(double min);
  CDoubleTypeInfo& setMax(double max);
  CDoubleTypeInfo& setStep(double step);
  CDoubleTypeInfo& setPrecision(double precision);

  CDataContainer serialize() const override;

private:
  std::optional<double> m_min;
  std::optional<double> m_max;
  std::optional<double> m_step;
  std::optional<double> m_precision;
};

class CStringTypeInfo : public ITypeInfo {
public:
  static const CStringTypeInfo Empty;

  CStringTypeInfo& setRegex(const std::string& regex);

  CDataContainer serialize() const override;

private:
  std::optional<std::string> m_regex;
};

class CByteArrayTypeInfo : public ITypeInfo {
public:
  static const CByteArrayTypeInfo Empty;

  CByteArrayTypeInfo& setMaxLength(int maxLength);

  CDataContainer serialize() const override;

private:
  std::optional<int> m_maxLength;
};

/// The name of an extended enum and the names of its values.
template <typename Enum>
class CEnumTypeInfo : public ITypeInfo {
public:
  CDataContainer serialize() const override {
    // The names are reached through an instance, so Enum needs a default constructor, and
    // getName() and getAllStrings() must be const. Both keys are written every time, unlike the
    // optional limits above.
    const Enum value;
    CDataContainer description;
    description.set("name", value.getName());
    description.set("values", value.getAllStrings());
    return description;
  }
};

}  // namespace shared::plugin::vPluginApi::typeInfo
