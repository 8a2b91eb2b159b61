#pragma once

#include "server/web/rest/service/IRestService.h"

namespace database {
class IDataProvider;
}

namespace web::rest::service {

/// "pluginEventLogger": what has happened to one version of a plugin.
class CPluginEventLogger : public IRestService {
public:
  explicit CPluginEventLogger(boost::shared_ptr<database::IDataProvider> dataProvider)
      : m_dataProvider(std::move(dataProvider)) {}

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getPluginEventLog(const Words& words) const;
  Answer getPluginEventLogFrom(const Words& words) const;

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
};

}  // namespace web::rest::service
