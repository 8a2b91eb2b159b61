#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace database::common::adapters {

/// The stored JSON texts found written as they are sent, compact and of ASCII (CDataContainer::isCompactAscii), kept
/// by their bytes: a list of stored configurations is read again and again, and finding a text among those kept costs
/// a hash and a comparison where its check costs several times its copy. A text is taken for compact only when it has
/// the same bytes as one that was checked. Bounded by a count and by bytes: once either is reached it forgets them
/// all and begins again. Any thread.
class CCompactTexts {
public:
  explicit CCompactTexts(std::size_t mostTexts = 2048, std::size_t mostBytes = 512 * 1024);

  bool isCompact(std::string_view text);

  /// Of those kept now.
  std::size_t count() const;
  std::size_t bytes() const;

private:
  static constexpr std::size_t kLeastKept = 24;  // the shortest text kept, and so hashed

  struct Slot {
    std::size_t hash;
    std::uint32_t offset;  // in m_texts
    std::uint32_t size;    // 0 in a free slot: a short text is never kept
  };

  const Slot* find(std::size_t hash, std::string_view text) const;
  void keep(std::size_t hash, std::string_view text);

  const std::size_t m_mostTexts;
  const std::size_t m_mostBytes;
  mutable std::mutex m_mutex;  // guards what follows
  std::vector<Slot> m_slots;   // open addressing, twice as many as the texts at most, made with the first
  std::string m_texts;         // one after another
  std::size_t m_count = 0;
};

}  // namespace database::common::adapters
