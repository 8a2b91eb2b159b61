#include "server/database/common/RowCache.h"

namespace database::common {

CRowCache::CTicket CRowCache::ticket() const {
  const std::lock_guard lock(m_mutex);
  return CTicket(m_changes == 0 ? std::optional<std::uint64_t>(m_generation) : std::nullopt);
}

CRowCache::Device CRowCache::device(int pluginId, const std::string& name) const {
  const std::lock_guard lock(m_mutex);
  if (m_changes > 0)
    return {};
  const auto ofPlugin = m_devices.find(pluginId);
  if (ofPlugin == m_devices.end())
    return {};
  const auto found = ofPlugin->second.find(name);
  return found == ofPlugin->second.end() ? Device() : found->second;
}

void CRowCache::keep(const CTicket& ticket, int pluginId, const std::string& name, Device device) {
  const std::lock_guard lock(m_mutex);
  if (ticket.m_generation == m_generation && m_changes == 0)
    m_devices[pluginId].insert_or_assign(name, std::move(device));
}

std::optional<CRowCache::Keyword> CRowCache::keyword(int deviceId, const std::string& name, const Time& hour) const {
  const std::lock_guard lock(m_mutex);
  if (m_changes > 0)
    return {};
  const auto ofDevice = m_keywords.find(deviceId);
  if (ofDevice == m_keywords.end())
    return {};
  const auto found = ofDevice->second.find(name);
  if (found == ofDevice->second.end() || found->second.hour != hour)
    return {};
  return found->second;
}

void CRowCache::keep(const CTicket& ticket, int deviceId, const std::string& name, const Keyword& keyword) {
  const std::lock_guard lock(m_mutex);
  if (ticket.m_generation == m_generation && m_changes == 0)
    m_keywords[deviceId].insert_or_assign(name, keyword);
}

void CRowCache::begin(CTransaction& transaction) {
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
