/*
 * Keeps a list of services per interface type, in order of registration, under one mutex: find()
 * hands out the front, so a later service takes over only once the earlier ones are erased.
 */
#include "shared/ServiceLocator.h"

#include <algorithm>

#include "shared/exception/Exception.h"

namespace shared {

CServiceLocator& CServiceLocator::instance() {
  static CServiceLocator locator;
  return locator;
}

CServiceLocator::~CServiceLocator() {
  // The services go while the registry is whole, since their destructors may look each other up.
  decltype(m_services) services;
  // Declared after services, so the lock is released before they are destroyed, and their
  // destructors can call find().
  const std::lock_guard lock(m_mutex);
  services.swap(m_services);
}

void CServiceLocator::add(std::type_index type, Service service) {
  const std::lock_guard lock(m_mutex);
  m_services[type].push_back(std::move(service));
}

CServiceLocator::Service CServiceLocator::find(std::type_index type, bool allowEmpty) const {
  const std::lock_guard lock(m_mutex);
  const auto entry = m_services.find(type);
  if (entry != m_services.end() && !entry->second.empty())
    return entry->second.front();
  if (!allowEmpty)
    throw exception::CNullReference(type.name());
  return {};
}

void CServiceLocator::erase(std::type_index type, const Service& service) {
  const std::lock_guard lock(m_mutex);
  auto& services = m_services[type];
  const auto found = std::find(services.begin(), services.end(), service);
  // The caller's own reference keeps the service alive past this erase under the lock.
  if (found != services.end())
    services.erase(found);
}

}  // namespace shared
