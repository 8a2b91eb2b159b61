#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace shared {

/// Writes the end of a text through a pointer into room that the text holds past it, and sets the text's size when it
/// is gone: most pieces of an answer are a few bytes, which an append each would cost more than their copy. The text
/// is used through it alone meanwhile. One thread.
class CTextRoom {
public:
  /// With `room` made at once past the text's end.
  explicit CTextRoom(std::string& text, std::size_t room = 0) : m_text(text), m_size(text.size()) {
    m_text.resize(m_size + room);
  }
  CTextRoom(const CTextRoom&) = delete;
  CTextRoom& operator=(const CTextRoom&) = delete;
  ~CTextRoom() { m_text.resize(m_size); }

  /// Of the text written.
  std::size_t size() const { return m_size; }
  /// Forgets what was written past `size`.
  void cut(std::size_t size) { m_size = size; }
  /// Holds `bytes` more without moving, once room is made for them.
  void reserve(std::size_t bytes) { m_text.reserve(m_size + bytes); }

  /// Room for `bytes` after the text written, until the next call.
  char* room(std::size_t bytes) {
    if (m_text.size() - m_size < bytes)
      m_text.resize(m_size + std::max(bytes, kLeastRoom));
    return m_text.data() + m_size;
  }
  /// What was written in the room, up to `end`.
  void wrote(const char* end) { m_size = static_cast<std::size_t>(end - m_text.data()); }

  void write(std::string_view piece) {
    std::memcpy(room(piece.size()), piece.data(), piece.size());
    m_size += piece.size();
  }
  /// What `append` appends to the text written, which it gives.
  template <typename Append>
  std::string_view append(const Append& append) {
    const auto start = m_size;
    m_text.resize(m_size);
    append(m_text);
    m_size = m_text.size();
    return std::string_view(m_text).substr(start);
  }

private:
  static constexpr std::size_t kLeastRoom = 1024;  // made a little at a time, as the text is cut back at the end

  std::string& m_text;
  std::size_t m_size;
};

}  // namespace shared
