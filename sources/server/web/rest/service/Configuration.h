/*
 * Declares the REST service that hands requests about settings to a configuration manager; it
 * keeps no settings itself, so its handlers can all be const.
 */
#pragma once

#include "server/web/rest/service/IRestService.h"

namespace dataAccessLayer {
class IConfigurationManager;
}

namespace web::rest::service {

/// "configuration": the server's settings, and the sections in which the web client keeps its own.
class CConfiguration : public IRestService {
public:
  explicit CConfiguration(boost::shared_ptr<dataAccessLayer::IConfigurationManager> configurationManager)
      : m_configurationManager(std::move(configurationManager)) {}

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getServerConfiguration() const;
  Answer saveServerConfiguration(const Words& words, const std::string& body) const;
  Answer resetServerConfiguration() const;
  Answer getDatabaseVersion() const;
  Answer getExternalConfiguration(const Words& words) const;
  Answer saveExternalConfiguration(const Words& words, const std::string& body) const;

  // The pointer can't be changed after construction, but what it points to isn't const, which is
  // why const handlers can save and reset through it.
  const boost::shared_ptr<dataAccessLayer::IConfigurationManager> m_configurationManager;
};

}  // namespace web::rest::service
