/*
 * Reads and writes a JSON tree through paths, with one mutex per container around each step. Reads
 * split the path into names and follow them down until one is missing. Writes first look ahead for
 * a refusal, then walk the same names again, creating what is missing, and move the new value into
 * the last place. The functions of Access take no lock themselves, so the methods lock before they
 * call them on a tree that other threads may reach. A container without a tree reads as an empty
 * object and gets a tree at its first write.
 */
#include "shared/DataContainer.h"

#include <charconv>
#include <optional>

#include "shared/DataContainerTree.h"
#include "shared/exception/Exception.h"

namespace shared {
namespace {

using Access = ContainerAccess;

// Bounds the nulls that one write can add to an array; 1000000 itself still passes.
constexpr rapidjson::SizeType kHighestWritableIndex = 1'000'000;

/// The names of a path, one after the other. A '/' is always part of a name.
class CPathWalker {
public:
  CPathWalker(std::string_view path, char separator) : m_rest(path), m_separator(separator) {}

  // Empty names count: "a..b" gives "a", "" and "b", and an empty path gives one empty name. Hence
  // m_ended, since an empty rest may still be a name to give.
  std::optional<std::string_view> next() {
    if (m_ended)
      return std::nullopt;
    const auto end = m_separator == '/' ? std::string_view::npos : m_rest.find(m_separator);
    const auto name = m_rest.substr(0, end);
    m_ended = end == std::string_view::npos;
    m_rest.remove_prefix(m_ended ? 0 : end + 1);
    return name;
  }

private:
  std::string_view m_rest;
  char m_separator;
  bool m_ended = false;
};

// "0" and "17" are indexes; "", "01", "-1" and "1x" are not, nor is a number too large for the
// type.
std::optional<rapidjson::SizeType> toIndex(std::string_view name) {
  if (name.empty() || (name.size() > 1 && name.front() == '0'))
    return std::nullopt;
  rapidjson::SizeType index = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  if (error != std::errc() || end != name.data() + name.size() || index == rapidjson::SizeType(-1))
    return std::nullopt;
  return index;
}

template <typename Value>
Value* findChildValue(Value& parent, std::string_view name) {
  if (parent.IsObject()) {
    for (auto& member : parent.GetObject()) {
      // Compared with its length, so a name may hold a zero character. Of members with the same
      // name, the first is found.
      if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == name)
        return &member.value;
    }
  } else if (parent.IsArray()) {
    if (const auto index = toIndex(name); index && *index < parent.Size())
      return &parent[*index];
  }
  return nullptr;
}

/// Looks ahead, so that a refused write has changed nothing.
void refuseHugeTrees(const JsonValue* value, std::string_view path, char separator) {
  int depth = 0;
  for (CPathWalker walker(path, separator); const auto name = walker.next();) {
    if (++depth > kMaxDepth)
      throw exception::COutOfRange("the path has too many levels");
    const auto* child = value ? findChildValue(*value, *name) : nullptr;
    // Digits are a plain name in an object, so only an index that would lengthen an array, or
    // start one, is limited. Below a missing place value is null, and a new array is assumed.
    if (!child && !(value && value->IsObject()) && toIndex(*name).value_or(0) > kHighestWritableIndex)
      throw exception::COutOfRange(std::string(path) + " : array index is too large");
    value = child;
  }
}

// Gives the child, making a null one if there is none. A parent of the wrong kind is replaced, and
// what it held is lost: the name "x" turns an array into an object.
JsonValue& createChildValue(JsonValue& parent, std::string_view name) {
  if (auto* child = findChildValue(parent, name))
    return *child;

  // In an array "-" stands for the place after the last element; elsewhere it is an ordinary name.
  const auto index = parent.IsArray() && name == "-" ? parent.Size() : toIndex(name);
  if (index && !parent.IsObject()) {
    if (!parent.IsArray())
      parent.SetArray();
    // Gaps fill with nulls: index 3 in an array of one element adds three, the last being the one
    // asked for.
    while (parent.Size() <= *index)
      parent.PushBack(JsonValue(), Access::allocator);
    return parent[*index];
  }

  if (!parent.IsObject())
    parent.SetObject();
  parent.AddMember(Access::text(name), JsonValue(), Access::allocator);
  // AddMember puts the new member last, so no second search is needed.
  return (parent.MemberEnd() - 1)->value;
}

}  // namespace

// The shared empty object spares an allocation for reading and must never be written to.
const JsonValue& Access::root(const CDataContainer& container) {
  static const JsonValue emptyObject(rapidjson::kObjectType);
  return container.m_tree ? container.m_tree->root : emptyObject;
}

JsonValue& Access::root(CDataContainer& container) {
  if (!container.m_tree)
    container.m_tree.reset(std::make_unique<CDataContainer::Tree>().release());
  return container.m_tree->root;
}

CDataContainer Access::adopt(JsonValue&& value) {
  CDataContainer container;
  root(container) = std::move(value);
  return container;
}

JsonValue Access::text(std::string_view text) {
  // An empty view may have a null pointer, so a literal takes its place. Given the allocator, the
  // value copies the characters and does not depend on the view's lifetime.
  return JsonValue(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

const JsonValue* Access::findValue(const JsonValue& root, std::string_view path, char separator) {
  const auto* value = &root;
  // Without this, the walker's single empty name would look for a member called "".
  if (path.empty())
    return value;
  CPathWalker walker(path, separator);
  for (auto name = walker.next(); value && name; name = walker.next())
    value = findChildValue(*value, *name);
  return value;
}

const JsonValue& Access::valueAt(const JsonValue& root, std::string_view path, char separator) {
  if (const auto* value = findValue(root, path, separator))
    return *value;
  throw exception::CInvalidParameter(std::string(path) + " : is not found");
}

void IDataContainable::fillFromSerializedString(const std::string& text) {
  fillFromContent(CDataContainer(text));
}

const CDataContainer CDataContainer::EmptyContainer;

// Defined here because the header only declares Tree, and deleting needs the whole type.
void CDataContainer::TreeDeleter::operator()(Tree* tree) const noexcept {
  delete tree;
}

CDataContainer::CDataContainer(const std::string& text) {
  CDataContainer::deserialize(text);
}

CDataContainer::CDataContainer(const std::map<std::string, std::string>& values) {
  // The map's order decides conflicts: with "a" = "1" and "a.b" = "2", the text at "a" gives way
  // to an object, leaving {"a":{"b":"2"}}.
  for (const auto& [path, value] : values)
    set(path, value);
}

CDataContainer::CDataContainer(const CDataContainer& other) : IDataSerializable(), IDataFileSerializable() {
  const std::lock_guard lock(other.m_mutex);
  if (other.m_tree)
    Access::root(*this) = Access::copy(other.m_tree->root);
}

// The source is not locked, so no other thread may be using it. It is left as an empty object.
CDataContainer::CDataContainer(CDataContainer&& other) noexcept : m_tree(std::move(other.m_tree)) {}

CDataContainer& CDataContainer::operator=(const CDataContainer& other) {
  if (this != &other)
    *this = CDataContainer(other);
  return *this;
}

CDataContainer& CDataContainer::operator=(CDataContainer&& other) noexcept {
  const std::lock_guard lock(m_mutex);
  m_tree = std::move(other.m_tree);
  return *this;
}

bool CDataContainer::operator==(const CDataContainer& other) const {
  const auto snapshot = other;  // NOLINT(performance-unnecessary-copy-initialization): two locks are never held
  const std::lock_guard lock(m_mutex);
  return Access::root(*this) == Access::root(snapshot);
}

bool CDataContainer::empty() const {
  const std::lock_guard lock(m_mutex);
  const auto& root = Access::root(*this);
  // {}, [] and null are empty; a root of 0, false or "" is a value and is not.
  return root.IsObject() ? root.ObjectEmpty() : root.IsArray() ? root.Empty() : root.IsNull();
}

bool CDataContainer::exists(std::string_view path, char separator) const {
  const std::lock_guard lock(m_mutex);
  return Access::findValue(Access::root(*this), path, separator) != nullptr;
}

bool CDataContainer::containsChild(std::string_view path, char separator) const {
  const std::lock_guard lock(m_mutex);
  const auto* value = Access::findValue(Access::root(*this), path, separator);
  return value && value->IsObject();
}

bool CDataContainer::containsChildArray(std::string_view path, char separator) const {
  const std::lock_guard lock(m_mutex);
  const auto* value = Access::findValue(Access::root(*this), path, separator);
  return value && value->IsArray();
}

bool CDataContainer::containsValue(std::string_view path, char separator) const {
  const std::lock_guard lock(m_mutex);
  const auto* value = Access::findValue(Access::root(*this), path, separator);
  // A null passes none of the three contains checks, although exists() is true for it.
  return value && (value->IsBool() || value->IsNumber() || value->IsString());
}

bool CDataContainer::isNull(std::string_view path, char separator) const {
  const std::lock_guard lock(m_mutex);
  return Access::valueAt(Access::root(*this), path, separator).IsNull();
}

std::vector<std::string> CDataContainer::getKeys(std::string_view path, char separator) const {
  const std::lock_guard lock(m_mutex);
  std::vector<std::string> names;
  if (const auto* value = Access::findValue(Access::root(*this), path, separator); value && value->IsObject()) {
    for (const auto& member : value->GetObject())
      names.emplace_back(member.name.GetString());
  }
  return names;
}

CDataContainer CDataContainer::findChild(std::string_view path,
                                         const std::function<bool(const CDataContainer&)>& matches,
                                         char separator) const {
  // The names are a copy, and matches runs with no lock held here, so it may call this container.
  for (const auto& name : getKeys(path, separator)) {
    auto member = get<CDataContainer>(memberPath(path, name, separator), separator);
    if (matches(member)) {
      CDataContainer found;
      found.set(name, std::move(member));
      return found;
    }
  }
  throw exception::CEmptyResult("No parameter matches criteria");
}

void CDataContainer::setNull(std::string_view path, char separator) {
  const std::lock_guard lock(m_mutex);
  // The cast is sound because the root of a non-const container is its own tree, never the shared
  // empty object. An empty path makes the whole root null.
  const_cast<JsonValue&>(Access::valueAt(Access::root(*this), path, separator)).SetNull();
}

void CDataContainer::store(std::string_view path, CDataContainer&& value, char separator, bool rootMustBeObject) {
  const std::lock_guard lock(m_mutex);
  auto* target = &Access::root(*this);
  // A scalar never goes into a root array: on [1], setting "0" to 5 gives {"0":5}, while setting a
  // container there replaces the element.
  const bool replacesRoot = rootMustBeObject && !target->IsObject();
  // Checked against the root as it will be, before anything is changed, so that a throw leaves the
  // old content.
  refuseHugeTrees(replacesRoot ? &Access::root(EmptyContainer) : target, path, separator);
  if (replacesRoot)
    target->SetObject();
  // Unlike in reading, an empty path here means the member named "", not the root.
  for (CPathWalker walker(path, separator); const auto name = walker.next();)
    target = &createChildValue(*target, *name);
  *target = std::move(Access::root(value));
}

void CDataContainer::appendMember(std::string_view name, CDataContainer&& value) {
  const std::lock_guard lock(m_mutex);
  auto& root = Access::root(*this);
  if (!root.IsObject())
    root.SetObject();
  // The name is not split at separators. If it were already there, lookups would go on finding the
  // earlier member.
  root.AddMember(Access::text(name), std::move(Access::root(value)), Access::allocator);
}

std::string CDataContainer::memberPath(std::string_view path, const std::string& name, char separator) {
  // An empty path adds no separator, which would put an empty name first. With kWholeName the two
  // parts are joined by a zero character, where the walker splits them again.
  return path.empty() ? name : std::string(path) + separator + name;
}

}  // namespace shared
