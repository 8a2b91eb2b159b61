#pragma once

#include <forward_list>
#include <string>
#include <string_view>

#include "shared/Text.h"

namespace database::common {

/// The text cells of a result as UTF-8. Another writer may have stored any bytes as text, and what is read of them goes
/// into answers that must be UTF-8: a text that is not reads with '?' for each wrong sequence and for each NUL. A
/// repaired text lives until clear(). One thread at a time.
class CUtf8Texts {
public:
  std::string_view of(std::string_view bytes) const {
    if (shared::isUtf8(bytes))
      return bytes;
    return m_repaired.emplace_front(shared::asValidUtf8(std::string(bytes)));
  }

  /// The same text, a repaired one living in `repaired`.
  static std::string_view of(std::string_view bytes, std::string& repaired) {
    if (shared::isUtf8(bytes))
      return bytes;
    repaired = shared::asValidUtf8(std::string(bytes));
    return repaired;
  }

  void clear() {
    if (!m_repaired.empty())
      m_repaired.clear();
  }

private:
  mutable std::forward_list<std::string> m_repaired;  // a list, as a view holds the text where it is
};

}  // namespace database::common
