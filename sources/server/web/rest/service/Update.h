#pragma once

#include <boost/shared_ptr.hpp>

#include "server/web/rest/service/IRestService.h"

namespace update {
class IUpdateManager;
}

namespace web::rest::service {

/// Tells what the update site offers, and starts the tasks that install, update and remove packages.
class CUpdate : public IRestService {
public:
  explicit CUpdate(boost::shared_ptr<update::IUpdateManager> updateManager);

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  // Each takes the manager's operation for one kind of package.
  template <auto Operation>
  Answer installPackage(const Words& words, const std::string& body) const;
  template <auto Operation>
  Answer updatePackage(const Words& words, const std::string& body) const;
  template <auto Operation>
  Answer removePackage(const Words& words) const;

  Answer scanForUpdates() const;
  Answer availableUpdates(const Words& words) const;

  const boost::shared_ptr<update::IUpdateManager> m_updateManager;
};

}  // namespace web::rest::service
