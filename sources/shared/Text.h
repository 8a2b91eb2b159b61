#pragma once

#include <cstddef>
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

inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

inline bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// Whether the bytes are UTF-8 text.
bool isUtf8(std::string_view bytes);

/// The bytes as UTF-8 text, with '?' for each sequence that is not UTF-8 and for each NUL, which neither PostgreSQL nor
/// a web client would take.
std::string asValidUtf8(const std::string& bytes);

/// Whether the name, joined to a folder, can only mean an entry of that folder. Names from outside must pass this.
bool isPlainName(std::string_view name);

/// A text from outside (a client's, a plugin's, a script's) as a log line shows it: at most about a kilobyte of it,
/// then how much was cut, as in "abc... (12345 more bytes)". Write it in the statement that made it: it refers to the
/// text.
struct Excerpt {
  static constexpr std::size_t kLength = 1024;
  /// Of a web request's texts (its target, its headers), which any stranger can make as long as the head allows.
  static constexpr std::size_t kOfARequest = 200;
  std::string_view text;
  std::size_t length = kLength;
};

inline Excerpt excerpt(std::string_view text, std::size_t length = Excerpt::kLength) {
  return {text, length};
}

inline Excerpt requestExcerpt(std::string_view text) {
  return {text, Excerpt::kOfARequest};
}

std::ostream& operator<<(std::ostream& stream, const Excerpt& excerpt);

}  // namespace shared
