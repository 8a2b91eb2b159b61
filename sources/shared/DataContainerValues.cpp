// How the values of a CDataContainer become C++ values and back, and the merge that builds on it.

#include <cmath>
#include <limits>

#include <boost/lexical_cast.hpp>

#include "shared/DataContainerTree.h"
#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/exception/Exception.h"

namespace shared {
namespace {

using Access = ContainerAccess;
using exception::COutOfRange;

// Marked noreturn so that convertToKindOf can end with this call and needs no return value.
[[noreturn]] void throwWrongKind() {
  throw exception::CInvalidParameter("Value is not a valid type");
}

// Chosen by size and sign, so long and long long share a name with the fixed-width type of their
// size. A read of char is reported as "char/int8", because convert passes it on as signed char.
template <typename Integer>
constexpr const char* integerName() {
  constexpr bool isSigned = std::is_signed_v<Integer>;
  switch (sizeof(Integer)) {
    case 1:
      return isSigned ? "char/int8" : "unsigned char/uint8";
    case 2:
      return isSigned ? "signed Short/Int16" : "unsigned short/uint16";
    case 4:
      return isSigned ? "int32" : "unsigned int/UInt32";
    default:
      return isSigned ? "int64" : "unsigned int 64/UInt64";
  }
}

// The one-byte types take a character, not a numeral: "7" becomes 55, the code of '7'. For signed
// char, only the first character of a longer text counts and an empty text gives NUL, while
// unsigned char refuses both with bad_lexical_cast.
template <typename Integer>
Integer textToInteger(std::string_view text) {
  if constexpr (std::is_same_v<Integer, signed char>) {
    return static_cast<Integer>(text.empty() ? '\0' : text.front());
  } else {
    // An empty text throws here, so text.front() below has a character to look at. With unsigned
    // int, "-1" would come out as 4294967295 and is refused, but "-0" passes as 0. One-byte types
    // are exempt because for them "-" is itself a character.
    const auto value = boost::lexical_cast<Integer>(text.data(), text.size());
    // Boost wraps a negative number round.
    if (std::is_unsigned_v<Integer> && sizeof(Integer) > 1 && text.front() == '-' && value != 0)
      throw boost::bad_lexical_cast();
    return value;
  }
}

template <typename Integer>
Integer numberToInteger(const JsonValue& value) {
  constexpr auto lowest = std::numeric_limits<Integer>::min();
  constexpr auto highest = std::numeric_limits<Integer>::max();
  const auto refusal = [](auto number, const char* detail = "") {
    return COutOfRange(concat(number, " is not assignable to ", integerName<Integer>(), detail));
  };

  if (value.IsDouble()) {
    const auto number = value.GetDouble();
    // Written as a negated range test so that NaN, which fails each comparison, is refused too.
    // The test comes before truncation: 255.5 is refused for unsigned char, and -0.5 for any
    // unsigned type.
    if (!(number >= static_cast<double>(lowest) && number <= static_cast<double>(highest)))
      throw refusal(number);
    // As a double, the highest 64-bit integer is rounded up to one that does not fit.
    if (sizeof(Integer) == 8 && number == static_cast<double>(highest))
      throw refusal(number, " : overflow");
    // Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
    return static_cast<Integer>(number);
  }
  // RapidJSON reports every non-negative integer as Uint64, whatever type it was stored from. Only
  // negative ones get past this block, so they need checking against the lower bound alone; for
  // unsigned types that bound is 0 and all of them are refused.
  if (value.IsUint64()) {
    if (value.GetUint64() > static_cast<std::uint64_t>(highest))
      throw refusal(value.GetUint64());
    return static_cast<Integer>(value.GetUint64());
  }
  if (value.GetInt64() < static_cast<std::int64_t>(lowest))
    throw refusal(value.GetInt64());
  return static_cast<Integer>(value.GetInt64());
}

// Expects a text, a bool or a number, since convert has already refused the other kinds. Integers
// don't pass through double, so large 64-bit ones keep all their digits.
std::string toText(const JsonValue& value) {
  if (value.IsString())
    return {value.GetString(), value.GetStringLength()};
  if (value.IsBool())
    return value.GetBool() ? "true" : "false";
  if (value.IsDouble())
    return boost::lexical_cast<std::string>(value.GetDouble());
  return value.IsUint64() ? std::to_string(value.GetUint64()) : std::to_string(value.GetInt64());
}

/// A text is whole, NULs included, but read as a number or a date it ends at its first NUL.
template <typename T>
T convert(const JsonValue& value) {
  // The branches below rely on this: what is neither a bool nor a string must be a number.
  if (value.IsNull() || value.IsObject() || value.IsArray())
    throwWrongKind();

  if constexpr (std::is_same_v<T, std::string>) {
    return toText(value);
  } else if constexpr (std::is_same_v<T, char>) {  // has the same range where char is unsigned
    // Going through signed char gives char the range -128 to 127 on every platform, so the number
    // 200 is refused everywhere.
    return static_cast<char>(convert<signed char>(value));
  } else if (value.IsBool()) {
    // For number types true becomes 1 and false 0. Strings were dealt with above and get "true" or
    // "false".
    return static_cast<T>(value.GetBool());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.IsString())
      return value.GetDouble() != 0;
    // Any other text, such as "yes" or "2", is false and not an error.
    const std::string_view text = value.GetString();
    return text == "1" || equalsIgnoringCase(text, "true");
  } else if constexpr (std::is_integral_v<T>) {
    // Text is parsed more strictly than a number is converted: the number 12.5 reads as int 12,
    // but the text "12.5" throws bad_lexical_cast.
    return value.IsString() ? textToInteger<T>(value.GetString()) : numberToInteger<T>(value);
  } else {
    if (value.IsString())
      return boost::lexical_cast<T>(value.GetString());
    // Checked before the cast, because casting a double beyond the range of float is undefined.
    // 1e39 is refused, and so is infinity.
    if (std::is_same_v<T, float> && std::abs(value.GetDouble()) > std::numeric_limits<float>::max())
      throw COutOfRange(concat(value.GetDouble(), " is not assignable to float/single"));
    return static_cast<T>(value.GetDouble());
  }
}

JsonValue convertToKindOf(const JsonValue& target, const JsonValue& source) {
  if (target.IsBool())
    return JsonValue(convert<bool>(source));
  if (target.IsString())
    return Access::text(convert<std::string>(source));
  // The integer tests run from narrow to wide, and the number now in the target picks the width. A
  // target of 5 counts as Int and refuses the text "3000000000"; a target of 5000000000 is Int64
  // and accepts it.
  if (target.IsInt())
    return JsonValue(convert<int>(source));
  if (target.IsInt64())
    return JsonValue(convert<std::int64_t>(source));
  if (target.IsUint64())
    return JsonValue(convert<std::uint64_t>(source));
  if (target.IsDouble())
    return JsonValue(convert<double>(source));
  throwWrongKind();
}

/// Plunders the source.
void merge(JsonValue& target, JsonValue& source) {
  // An object merges only into an object and an array only into an array. Past this check,
  // FindMember and PushBack meet the kind they need.
  if ((source.IsObject() || source.IsArray()) && source.GetType() != target.GetType())
    throwWrongKind();

  if (source.IsObject()) {
    for (auto& member : source.GetObject()) {
      // The lookup is repeated for each member, so a name that occurs twice in the source merges
      // its second value into the first. AddMember takes over name and value without copying,
      // which works across trees because the allocator has no state.
      if (const auto existing = target.FindMember(member.name); existing != target.MemberEnd())
        merge(existing->value, member.value);
      else
        target.AddMember(member.name, member.value, Access::allocator);
    }
  } else if (source.IsArray()) {
    // Arrays are joined, not matched by index: [1, 2] merged with [2] gives [1, 2, 2].
    for (auto& element : source.GetArray())
      target.PushBack(element, Access::allocator);
  } else if ((source.IsNumber() && target.IsNumber()) || (source.IsNull() && target.IsNull())) {
    // A number replaces a number along with its kind, so 5 merged with 2.5 becomes 2.5 and is not
    // cut to 2.
    target = std::move(source);
  } else {
    // The target keeps its kind: "5" merged with the number 7 becomes "7". A null on just one side
    // throws.
    target = convertToKindOf(target, source);
  }
}

}  // namespace

template <typename T>
T CDataContainer::read(std::string_view path, char separator) const {
  // Held until the result is built, because value refers into the tree itself.
  const std::lock_guard lock(m_mutex);
  const auto& value = Access::valueAt(Access::root(*this), path, separator);

  if constexpr (std::is_same_v<T, CDataContainer>) {
    // A deep copy, so later changes to either container don't show in the other.
    return Access::adopt(Access::copy(value));
  } else if constexpr (std::is_same_v<T, std::vector<CDataContainer>>) {
    if (!value.IsArray())
      throw COutOfRange(std::string(path) + " is not an array");
    T elements;
    elements.reserve(value.Size());
    for (const auto& element : value.GetArray())
      elements.push_back(Access::adopt(Access::copy(element)));
    return elements;
  } else if constexpr (std::is_same_v<T, boost::posix_time::ptime>) {
    if (!value.IsString())
      throw COutOfRange(std::string(path) + " can not be converted to string");
    return dateTime::fromIsoString(value.GetString());
  } else {
    return convert<T>(value);
  }
}

// One element that can't be converted, a null for instance, makes the whole call throw. An empty
// array gives an empty vector.
template <typename T>
std::vector<T> CDataContainer::readValues(std::string_view path, char separator) const {
  const std::lock_guard lock(m_mutex);
  const auto& value = Access::valueAt(Access::root(*this), path, separator);
  if (!value.IsArray())
    throw COutOfRange(std::string(path) + " is not an array");
  std::vector<T> values;
  values.reserve(value.Size());
  for (const auto& element : value.GetArray())
    values.push_back(convert<T>(element));
  return values;
}

// The template bodies live in this source file, so a type has to be listed here before other
// source files can link to its read.
template bool CDataContainer::read(std::string_view, char) const;
template char CDataContainer::read(std::string_view, char) const;
template signed char CDataContainer::read(std::string_view, char) const;
template unsigned char CDataContainer::read(std::string_view, char) const;
template short CDataContainer::read(std::string_view, char) const;
template unsigned short CDataContainer::read(std::string_view, char) const;
template int CDataContainer::read(std::string_view, char) const;
template unsigned CDataContainer::read(std::string_view, char) const;
template long CDataContainer::read(std::string_view, char) const;
template unsigned long CDataContainer::read(std::string_view, char) const;
template long long CDataContainer::read(std::string_view, char) const;
template unsigned long long CDataContainer::read(std::string_view, char) const;
template float CDataContainer::read(std::string_view, char) const;
template double CDataContainer::read(std::string_view, char) const;
template std::string CDataContainer::read(std::string_view, char) const;
template boost::posix_time::ptime CDataContainer::read(std::string_view, char) const;
template CDataContainer CDataContainer::read(std::string_view, char) const;
template std::vector<CDataContainer> CDataContainer::read(std::string_view, char) const;

// Dates and containers are absent, as convert doesn't handle them; an array of containers is
// fetched with read.
template std::vector<bool> CDataContainer::readValues(std::string_view, char) const;
template std::vector<char> CDataContainer::readValues(std::string_view, char) const;
template std::vector<signed char> CDataContainer::readValues(std::string_view, char) const;
template std::vector<unsigned char> CDataContainer::readValues(std::string_view, char) const;
template std::vector<short> CDataContainer::readValues(std::string_view, char) const;
template std::vector<unsigned short> CDataContainer::readValues(std::string_view, char) const;
template std::vector<int> CDataContainer::readValues(std::string_view, char) const;
template std::vector<unsigned> CDataContainer::readValues(std::string_view, char) const;
template std::vector<long> CDataContainer::readValues(std::string_view, char) const;
template std::vector<unsigned long> CDataContainer::readValues(std::string_view, char) const;
template std::vector<long long> CDataContainer::readValues(std::string_view, char) const;
template std::vector<unsigned long long> CDataContainer::readValues(std::string_view, char) const;
template std::vector<float> CDataContainer::readValues(std::string_view, char) const;
template std::vector<double> CDataContainer::readValues(std::string_view, char) const;
template std::vector<std::string> CDataContainer::readValues(std::string_view, char) const;

CDataContainer CDataContainer::make(bool value) {
  return Access::adopt(JsonValue(value));
}

// The cast names one RapidJSON constructor exactly; where std::int64_t is long, a long long would
// be ambiguous.
CDataContainer CDataContainer::make(long long value) {
  return Access::adopt(JsonValue(static_cast<std::int64_t>(value)));
}

CDataContainer CDataContainer::make(unsigned long long value) {
  return Access::adopt(JsonValue(static_cast<std::uint64_t>(value)));
}

CDataContainer CDataContainer::make(double value) {
  return Access::adopt(JsonValue(value));
}

CDataContainer CDataContainer::make(std::string_view value) {
  return Access::adopt(Access::text(value));
}

// Kept as ISO text, which read turns back into a date.
CDataContainer CDataContainer::make(const boost::posix_time::ptime& value) {
  return make(std::string_view(dateTime::toIsoString(value)));
}

CDataContainer CDataContainer::make(std::vector<CDataContainer>&& elements) {
  JsonValue array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(elements.size()), Access::allocator);
  // PushBack moves each root out and leaves null behind. The elements' mutexes are not taken,
  // since the caller has handed the containers over.
  for (auto& element : elements)
    array.PushBack(Access::root(element), Access::allocator);
  return Access::adopt(std::move(array));
}

// merge plunders its source, so it is given a copy. That also lets a container be merged into
// itself.
void CDataContainer::mergeFrom(const CDataContainer& source) {
  mergeFrom(CDataContainer(source));
}

// Locks only this container; the source must be the caller's alone. If merge throws, members
// already merged stay merged.
void CDataContainer::mergeFrom(CDataContainer&& source) {
  const std::lock_guard lock(m_mutex);
  merge(Access::root(*this), Access::root(source));
}

}  // namespace shared
