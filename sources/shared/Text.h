#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace shared {

/// The parts as a stream writes them, joined: concat("Device ", id, " not found").
template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::ostringstream text;
  (text << ... << parts);
  return text.str();
}

/// Folds the letters a to z only, whatever the locale.
bool equalsIgnoringCase(std::string_view left, std::string_view right);

inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

inline bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// Whether the name, joined to a folder, can only mean an entry of that folder. Names from outside must pass this.
bool isPlainName(std::string_view name);

}  // namespace shared
