/*
 * Turns the limits held by a type info into a CDataContainer. Each serialize() pairs its optional
 * members with their JSON keys and hands them to describe(), which writes those that hold a value.
 * The setters store what they get and return the object, so that calls can be chained; they don't
 * check that the limits agree with one another. The shared Empty objects are const, so no setter
 * can change them.
 */
#include "shared/plugin/vPluginApi/typeInfo/TypeInfo.h"

namespace shared::plugin::vPluginApi::typeInfo {
namespace {

// All members of one call share the type T, which callers name because it can't be deduced from
// nested braces.
template <typename T>
CDataContainer describe(std::initializer_list<std::pair<const char*, std::optional<T>>> members) {
  CDataContainer description;
  for (const auto& [name, value] : members) {
    // Tests whether a value is present, not what it is: a minimum of 0 is written, while
    // CIntTypeInfo(0, 10) yields "min" and "max" but no "step".
    if (value)
      description.set(name, *value);
  }
  return description;
}

}  // namespace

// Their constructors are constexpr, so they are ready before any code runs.
const CEmptyTypeInfo CEmptyTypeInfo::Empty;
const CIntTypeInfo CIntTypeInfo::Empty;
const CDoubleTypeInfo CDoubleTypeInfo::Empty;
const CStringTypeInfo CStringTypeInfo::Empty;
const CByteArrayTypeInfo CByteArrayTypeInfo::Empty;

CIntTypeInfo& CIntTypeInfo::setMin(int min) {
  m_min = min;
  return *this;
}

CIntTypeInfo& CIntTypeInfo::setMax(int max) {
  m_max = max;
  return *this;
}

CIntTypeInfo& CIntTypeInfo::setStep(int step) {
  m_step = step;
  return *this;
}

CDataContainer CIntTypeInfo::serialize() const {
  return describe<int>({{"min", m_min}, {"max", m_max}, {"step", m_step}});
}

CDataContainer CPercentageTypeInfo::serialize() const {
  // Borrows the integer format through a temporary, so clients read min 0, max 100 and step 1
  // under the usual keys.
  return CIntTypeInfo(0, 100, 1).serialize();
}

CDoubleTypeInfo& CDoubleTypeInfo::setMin(double min) {
  m_min = min;
  return *this;
}

CDoubleTypeInfo& CDoubleTypeInfo::setMax(double max) {
  m_max = max;
  return *this;
}

CDoubleTypeInfo& CDoubleTypeInfo::setStep(double step) {
  m_step = step;
  return *this;
}

CDoubleTypeInfo& CDoubleTypeInfo::setPrecision(double precision) {
  m_precision = precision;
  return *this;
}

CDataContainer CDoubleTypeInfo::serialize() const {
  return describe<double>({{"min", m_min}, {"max", m_max}, {"step", m_step}, {"precision", m_precision}});
}

// The pattern is stored as it is: a malformed one raises no error here.
CStringTypeInfo& CStringTypeInfo::setRegex(const std::string& regex) {
  m_regex = regex;
  return *this;
}

CDataContainer CStringTypeInfo::serialize() const {
  return describe<std::string>({{"regex", m_regex}});
}

CByteArrayTypeInfo& CByteArrayTypeInfo::setMaxLength(int maxLength) {
  m_maxLength = maxLength;
  return *this;
}

CDataContainer CByteArrayTypeInfo::serialize() const {
  return describe<int>({{"maxLength", m_maxLength}});
}

}  // namespace shared::plugin::vPluginApi::typeInfo
