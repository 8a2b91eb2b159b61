#pragma once

// What stands behind CDataContainer. Only its own source files include this.

#include <rapidjson/document.h>

#include "shared/DataContainer.h"

namespace shared {

// Not RapidJSON's default pool: that takes 64 KiB for the smallest tree and never gives back a replaced value.
using JsonAllocator = rapidjson::CrtAllocator;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;

/// Parsing, copying, writing and destroying a tree all recurse, so its depth must fit any thread's stack.
constexpr int kMaxDepth = 256;

struct CDataContainer::Tree {
  JsonValue root{rapidjson::kObjectType};
};

struct ContainerAccess {
  static inline JsonAllocator allocator;  // has no state

  /// The caller of these two holds the container's mutex, or is alone with the container.
  static const JsonValue& root(const CDataContainer& container);
  static JsonValue& root(CDataContainer& container);

  /// Moves the value into a new container.
  static CDataContainer adopt(JsonValue&& value);
  static JsonValue copy(const JsonValue& value) { return JsonValue(value, allocator); }
  static JsonValue text(std::string_view text);

  /// The value at a path: null, or CInvalidParameter, when there is none.
  static const JsonValue* findValue(const JsonValue& root, std::string_view path, char separator);
  static const JsonValue& valueAt(const JsonValue& root, std::string_view path, char separator);
};

}  // namespace shared
