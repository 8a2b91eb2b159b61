#include "server/database/common/adapters/CompactTexts.h"

#include <algorithm>
#include <cstring>

#include "shared/DataContainer.h"

namespace database::common::adapters {
namespace {

// A word at a time, the last one ending with the text, which is no shorter than a word: the texts are compared whole
// when their hashes meet, so that the hash need only spread them.
std::size_t hashOf(std::string_view text) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15;
  const auto size = text.size();
  std::uint64_t hash = size * kOdd;
  const auto mix = [&hash, &text](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    hash = (hash ^ word) * kOdd;
    hash ^= hash >> 32;
  };
  for (std::size_t at = 0; at + 8 < size; at += 8)
    mix(at);
  mix(size - 8);
  return static_cast<std::size_t>(hash);
}

std::size_t slotsFor(std::size_t texts) {
  std::size_t slots = 2;
  while (slots < 2 * texts)
    slots *= 2;
  return slots;
}

}  // namespace

CCompactTexts::CCompactTexts(std::size_t mostTexts, std::size_t mostBytes)
    : m_mostTexts(mostTexts), m_mostBytes(std::min<std::size_t>(mostBytes, UINT32_MAX)) {}

bool CCompactTexts::isCompact(std::string_view text) {
  // A short text, such as an empty object, is checked at less cost than it is found.
  static_assert(kLeastKept >= sizeof(std::uint64_t), "a text hashed holds a word");
  if (text.size() < kLeastKept)
    return shared::CDataContainer::isCompactAscii(text);
  const auto hash = hashOf(text);
  {
    const std::lock_guard lock(m_mutex);
    if (find(hash, text))
      return true;
  }
  if (!shared::CDataContainer::isCompactAscii(text))
    return false;
  if (text.size() <= m_mostBytes / 16) {
    const std::lock_guard lock(m_mutex);
    if (!find(hash, text))
      keep(hash, text);
  }
  return true;
}

std::size_t CCompactTexts::count() const {
  const std::lock_guard lock(m_mutex);
  return m_count;
}

std::size_t CCompactTexts::bytes() const {
  const std::lock_guard lock(m_mutex);
  return m_texts.size();
}

const CCompactTexts::Slot* CCompactTexts::find(std::size_t hash, std::string_view text) const {
  if (m_slots.empty())
    return nullptr;
  const auto mask = m_slots.size() - 1;
  for (auto at = hash & mask;; at = (at + 1) & mask) {
    const auto& slot = m_slots[at];
    if (slot.size == 0)
      return nullptr;
    if (slot.hash == hash && slot.size == text.size() &&
        std::memcmp(m_texts.data() + slot.offset, text.data(), text.size()) == 0)
      return &slot;
  }
}

void CCompactTexts::keep(std::size_t hash, std::string_view text) {
  if (m_count == m_mostTexts || m_texts.size() + text.size() > m_mostBytes) {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_texts.clear();
    m_count = 0;
  }
  if (m_slots.empty())
    m_slots.resize(slotsFor(m_mostTexts));
  // Grown by doubling, but never past the bound.
  if (m_texts.capacity() < m_texts.size() + text.size())
    m_texts.reserve(std::min(m_mostBytes, std::max(m_texts.size() + text.size(), 2 * m_texts.capacity())));
  const auto mask = m_slots.size() - 1;
  auto at = hash & mask;
  while (m_slots[at].size != 0)
    at = (at + 1) & mask;
  m_slots[at] = {hash, static_cast<std::uint32_t>(m_texts.size()), static_cast<std::uint32_t>(text.size())};
  m_texts.append(text);
  ++m_count;
}

}  // namespace database::common::adapters
