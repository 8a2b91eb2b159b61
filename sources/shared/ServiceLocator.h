#pragma once

#include <map>
#include <mutex>
#include <typeindex>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace shared {

/// Finds, by their interface type, the few services that are not handed over through constructors. It shares their
/// ownership until they are removed. Any thread may call.
class CServiceLocator {
public:
  static CServiceLocator& instance();

  CServiceLocator() = default;
  ~CServiceLocator();

  template <typename T>
  void push(const boost::shared_ptr<T>& service) {
    add(typeid(T), service);
  }

  /// The oldest service of that type. When there is none: null if allowed, else CNullReference.
  template <typename T>
  boost::shared_ptr<T> get(bool allowEmpty = false) const {
    return boost::static_pointer_cast<T>(find(typeid(T), allowEmpty));
  }

  template <typename T>
  void remove(const boost::shared_ptr<T>& service) {
    erase(typeid(T), service);
  }

private:
  using Service = boost::shared_ptr<void>;

  void add(std::type_index type, Service service);
  Service find(std::type_index type, bool allowEmpty) const;
  void erase(std::type_index type, const Service& service);

  mutable std::mutex m_mutex;  // guards m_services; no service is destroyed under it
  std::map<std::type_index, std::vector<Service>> m_services;
};

}  // namespace shared
