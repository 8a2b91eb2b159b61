#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "shared/IDataContainable.h"
#include "shared/enumeration/IExtendedEnum.h"
#include "shared/serialization/IDataFileSerializable.h"
#include "shared/serialization/IDataSerializable.h"

namespace boost::posix_time {
class ptime;
}

namespace shared {

/// A JSON tree addressed by paths such as "location.latitude" or "plugins.0.name". For reading, the empty path is the
/// root. Where names hold dots, pass another separator; with kWholeName the path is one name.
///
/// It is a value: cheap to make and to move, deep when copied. Any thread may call, but only each single step is
/// atomic. The value types of get and set are bool, numbers, std::string, extended enums (by name), ptime (ISO basic
/// form), CDataContainer, records (IDataContainable), shared pointers to records, and vectors of any of these.
class CDataContainer : public serialization::IDataSerializable, public serialization::IDataFileSerializable {
public:
  static constexpr char kWholeName = '\0';

  static const CDataContainer EmptyContainer;

  /// An empty object.
  constexpr CDataContainer() noexcept = default;
  /// Parses JSON; throws CJSONParse.
  explicit CDataContainer(const std::string& text);
  explicit CDataContainer(const char* text) : CDataContainer(std::string(text)) {}
  /// Each key is a path.
  explicit CDataContainer(const std::map<std::string, std::string>& values);
  CDataContainer(const CDataContainer& other);
  CDataContainer(CDataContainer&& other) noexcept;
  CDataContainer& operator=(const CDataContainer& other);
  CDataContainer& operator=(CDataContainer&& other) noexcept;
  ~CDataContainer() override = default;

  /// A container whose root is the value itself: an array for a vector, a string for a text.
  template <typename T>
  static CDataContainer from(const T& value);

  void extractContent(CDataContainer& target) const { target = *this; }
  void fillFromContent(const CDataContainer& source) { *this = source; }

  /// Compact JSON; NaN and infinity become null.
  std::string serialize() const override;
  /// Appends a text as serialize() writes it.
  static void appendJson(std::string& json, std::string_view text);
  /// Writes a text as appendJson() appends it when it is ASCII that needs no escape, as most stored texts are, into
  /// room for its size and two quotes at `out`, and gives the end of what it wrote; or null when the text is not such,
  /// having written what it pleased in that room. Bytes that may not be UTF-8 are looked at once on the way.
  static char* writePlainAscii(char* out, std::string_view text);
  /// Appends what serialize() writes of CDataContainer(text), without building the tree. Throws what that constructor
  /// throws, and then appends nothing.
  static void appendCompact(std::string& json, std::string_view text);
  /// Whether appendCompact() would append the text as it is and it is ASCII, as stored configurations mostly are:
  /// bytes that may not be UTF-8 are looked at once on the way.
  static bool isCompactAscii(std::string_view text);
  void serializeToFile(const std::string& fileName) const override;
  void printToLog(std::ostream& stream) const;

  /// Malformed text, which includes more than 256 levels, throws CJSONParse and leaves the container empty.
  void deserialize(const std::string& text) override;
  void deserializeFromFile(const std::string& fileName) override;
  friend std::istream& operator>>(std::istream& stream, CDataContainer& target);
  friend std::ostream& operator<<(std::ostream& stream, const CDataContainer& source);

  /// Compares the trees, whatever the order of their members.
  bool operator==(const CDataContainer& other) const;
  bool operator!=(const CDataContainer& other) const { return !(*this == other); }

  bool empty() const;
  bool exists(std::string_view path, char separator = '.') const;
  /// An object, an array, and a boolean, number or string.
  bool containsChild(std::string_view path, char separator = '.') const;
  bool containsChildArray(std::string_view path, char separator = '.') const;
  bool containsValue(std::string_view path, char separator = '.') const;
  /// Throws CInvalidParameter when there is nothing at the path.
  bool isNull(std::string_view path, char separator = '.') const;

  /// Converts between booleans, numbers and texts. Throws CInvalidParameter for a missing path or a value of the wrong
  /// kind, COutOfRange for a number that does not fit, and boost::bad_lexical_cast for a text that is no such number.
  template <typename T>
  T get(std::string_view path = {}, char separator = '.') const;

  template <typename T>
  T getWithDefault(std::string_view path, const T& defaultValue, char separator = '.') const {
    return exists(path, separator) ? get<T>(path, separator) : defaultValue;
  }

  /// The members of the object at the path; none when there is no such object.
  template <typename T = std::string>
  std::map<std::string, T> getAsMap(std::string_view path = {}, char separator = '.') const {
    std::map<std::string, T> members;
    for (const auto& name : getKeys(path, separator))
      members.emplace(name, get<T>(memberPath(path, name, separator), separator));
    return members;
  }
  std::vector<std::string> getKeys(std::string_view path = {}, char separator = '.') const;

  /// A container with only the first member of the object at the path that matches; throws CEmptyResult if none does.
  CDataContainer findChild(std::string_view path, const std::function<bool(const CDataContainer&)>& matches,
                           char separator = '.') const;

  /// Creates the path as needed, and replaces what stood there.
  template <typename T>
  void set(std::string_view path, const T& value, char separator = '.') {
    constexpr bool isScalar = std::is_arithmetic_v<T> || std::is_enum_v<T> || kIsEnum<T> || kIsText<T>;
    store(path, from(value), separator, isScalar);
  }
  void set(std::string_view path, CDataContainer&& value, char separator = '.') {
    store(path, std::move(value), separator, false);
  }

  /// Adds the member at the end of the root, which becomes an object if it is not one, without looking for another of
  /// the same name: for a caller that knows the name to be new, since each set of a long list looks through it.
  template <typename T>
  void append(std::string_view name, const T& value) {
    appendMember(name, from(value));
  }

  /// Does not create the path: throws CInvalidParameter when there is nothing at it.
  void setNull(std::string_view path, char separator = '.');

  /// Lays the source over this tree: objects merge, arrays are appended, and a scalar takes the kind of the one that it
  /// replaces. Throws like get when the kinds don't agree; what was merged until then stays.
  void mergeFrom(const CDataContainer& source);
  /// The same, taking the source's values rather than copies of them.
  void mergeFrom(CDataContainer&& source);

private:
  struct Tree;
  struct TreeDeleter {
    void operator()(Tree* tree) const noexcept;
  };
  using TreePointer = std::unique_ptr<Tree, TreeDeleter>;
  friend struct ContainerAccess;

  template <typename T>
  static constexpr bool kIsEnum = std::is_base_of_v<enumeration::IExtendedEnum, T>;
  template <typename T>
  static constexpr bool kIsRecord = std::is_base_of_v<IDataContainable, T>;
  template <typename T>
  static constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;
  template <typename T>
  struct IsVector : std::false_type {};
  template <typename T>
  struct IsVector<std::vector<T>> : std::true_type {};
  template <typename T>
  struct IsVectorOfValues : std::false_type {};
  template <typename T>
  struct IsVectorOfValues<std::vector<T>>
      : std::bool_constant<std::is_arithmetic_v<T> || std::is_same_v<T, std::string>> {};
  template <typename T>
  struct IsPointer : std::false_type {};
  template <typename T>
  struct IsPointer<boost::shared_ptr<T>> : std::true_type {};

  /// For bool, the number types, std::string, ptime, CDataContainer and std::vector<CDataContainer>.
  template <typename T>
  T read(std::string_view path, char separator) const;
  /// The array's elements as bool, numbers or std::string, with no container for each.
  template <typename T>
  std::vector<T> readValues(std::string_view path, char separator) const;

  static CDataContainer make(bool value);
  static CDataContainer make(long long value);
  static CDataContainer make(unsigned long long value);
  static CDataContainer make(double value);
  static CDataContainer make(std::string_view value);
  static CDataContainer make(const boost::posix_time::ptime& value);
  static CDataContainer make(std::vector<CDataContainer>&& elements);

  void store(std::string_view path, CDataContainer&& value, char separator, bool rootMustBeObject);
  void appendMember(std::string_view name, CDataContainer&& value);
  static std::string memberPath(std::string_view path, const std::string& name, char separator);

  mutable std::mutex m_mutex;  // guards m_tree; never held together with another container's
  TreePointer m_tree;          // null stands for the empty object
};

template <typename T>
CDataContainer CDataContainer::from(const T& value) {
  if constexpr (std::is_same_v<T, CDataContainer>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, boost::posix_time::ptime>) {
    return make(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return make(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return make(static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(value));
  } else if constexpr (std::is_enum_v<T>) {  // a constant of an extended enum
    return make(std::string_view(toString(value)));
  } else if constexpr (kIsEnum<T>) {
    return make(std::string_view(value.toString()));
  } else if constexpr (kIsText<T>) {
    return make(std::string_view(value));
  } else if constexpr (IsPointer<T>::value) {
    return from(*value);
  } else if constexpr (IsVector<T>::value) {
    std::vector<CDataContainer> elements;
    elements.reserve(value.size());
    for (const auto& element : value)
      elements.push_back(from(element));
    return make(std::move(elements));
  } else {
    static_assert(kIsRecord<T>, "not a value type of CDataContainer");
    CDataContainer content;
    value.extractContent(content);
    return content;
  }
}

template <typename T>
T CDataContainer::get(std::string_view path, char separator) const {
  if constexpr (kIsEnum<T>) {
    T value;
    value.fromString(read<std::string>(path, separator));
    return value;
  } else if constexpr (kIsRecord<T>) {
    T record;
    if (path.empty())  // a copy of the whole tree would cost as much again
      record.fillFromContent(*this);
    else
      record.fillFromContent(read<CDataContainer>(path, separator));
    return record;
  } else if constexpr (IsPointer<T>::value) {
    using Pointee = std::remove_const_t<typename T::element_type>;
    return boost::make_shared<Pointee>(get<Pointee>(path, separator));
  } else if constexpr (IsVectorOfValues<T>::value) {
    return readValues<typename T::value_type>(path, separator);
  } else if constexpr (IsVector<T>::value && !std::is_same_v<T, std::vector<CDataContainer>>) {
    T values;
    for (const auto& element : read<std::vector<CDataContainer>>(path, separator))
      values.push_back(element.template get<typename T::value_type>());
    return values;
  } else {
    return read<T>(path, separator);
  }
}

}  // namespace shared
