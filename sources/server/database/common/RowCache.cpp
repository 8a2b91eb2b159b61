/*
 * Keeps rows in two maps under one mutex. `m_changes` counts the changes under way, and
 * `m_generation` grows whenever the rows are dropped. A reader that misses takes a ticket, reads
 * the database and calls keep(), which stores the row only if the generation is still the
 * ticket's.
 */
#include "server/database/common/RowCache.h"

namespace database::common {
namespace {

// The row of a name among those of an owner, or null.
template <typename Owners, typename Key>
const typename Owners::mapped_type::mapped_type* rowOf(const Owners& owners, Key owner, const std::string& name) {
  const auto ofOwner = owners.find(owner);
  if (ofOwner == owners.end())
    return nullptr;
  const auto found = ofOwner->second.find(name);
  return found == ofOwner->second.end() ? nullptr : &found->second;
}

}  // namespace

CRowCache::CTicket CRowCache::ticket() const {
  const std::lock_guard lock(m_mutex);
  // An empty ticket equals no generation, so a read begun during a change is refused even after
  // that change has ended.
  return CTicket(m_changes == 0 ? std::optional<std::uint64_t>(m_generation) : std::nullopt);
}

CRowCache::Device CRowCache::device(int pluginId, const std::string& name) const {
  const std::lock_guard lock(m_mutex);
  const auto* found = m_changes == 0 ? rowOf(m_devices, pluginId, name) : nullptr;
  return found ? *found : Device();
}

void CRowCache::keep(const CTicket& ticket, int pluginId, const std::string& name, Device device) {
  const std::lock_guard lock(m_mutex);
  if (ticket.m_generation == m_generation && m_changes == 0)
    m_devices[pluginId].insert_or_assign(name, std::move(device));
}

std::optional<CRowCache::Keyword> CRowCache::keyword(int deviceId, const std::string& name, const Time& hour) const {
  const std::lock_guard lock(m_mutex);
  const auto* found = m_changes == 0 ? rowOf(m_keywords, deviceId, name) : nullptr;
  // A row kept for another hour counts as a miss; the next keep() replaces it.
  if (!found || found->hour != hour)
    return {};
  return *found;
}

void CRowCache::keep(const CTicket& ticket, int deviceId, const std::string& name, const Keyword& keyword) {
  const std::lock_guard lock(m_mutex);
  if (ticket.m_generation == m_generation && m_changes == 0)
    m_keywords[deviceId].insert_or_assign(name, keyword);
}

void CRowCache::begin(CTransaction& transaction) {
  // Registered before the count goes up, so that a throwing atEnd() cannot leave a change counted
  // for ever.
  transaction.atEnd([this] {
    const std::lock_guard lock(m_mutex);
    --m_changes;
    forget();
  });
  const std::lock_guard lock(m_mutex);
  ++m_changes;
  forget();
}

void CRowCache::forget() {
  ++m_generation;
  m_devices.clear();
  m_keywords.clear();
}

}  // namespace database::common
