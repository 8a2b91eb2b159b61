#pragma once

#include "server/IPathProvider.h"
#include "server/dataAccessLayer/IDataAccessLayer.h"
#include "server/database/IDataProvider.h"
#include "server/pluginSystem/IFactory.h"
#include "server/pluginSystem/IQualifier.h"
#include "server/pluginSystem/Settings.h"
#include "shared/ILocation.h"

namespace pluginSystem {

class CInstanceStateHandler;
class CVPluginApiImplementation;

class CFactory final : public IFactory {
public:
  CFactory(boost::shared_ptr<const IPathProvider> pathProvider, boost::shared_ptr<database::IDataProvider> dataProvider,
           boost::shared_ptr<dataAccessLayer::IDataAccessLayer> dataAccessLayer,
           boost::shared_ptr<shared::ILocation> location, boost::shared_ptr<IQualifier> qualifier, Settings settings);

  PluginList findPlugins() const override;
  boost::shared_ptr<IInstance> createInstance(const boost::shared_ptr<const database::entities::CPlugin>& instanceData,
                                              std::function<void()> onEnded) const override;
  boost::filesystem::path pluginLogFile(int instanceId) const override;
  boost::filesystem::path pluginDataPath(int instanceId) const override;

private:
  using InformationPointer = boost::shared_ptr<const shared::plugin::information::IInformation>;

  void addPlugin(const std::string& type, PluginList& plugins) const;
  InformationPointer createInformation(const std::string& type) const;
  boost::shared_ptr<IInstance> createProcessInstance(
      const boost::shared_ptr<const database::entities::CPlugin>& instanceData,
      const boost::shared_ptr<CVPluginApiImplementation>& api,
      const boost::shared_ptr<CInstanceStateHandler>& stateHandler) const;

  const boost::shared_ptr<const IPathProvider> m_pathProvider;
  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<dataAccessLayer::IDataAccessLayer> m_dataAccessLayer;
  const boost::shared_ptr<shared::ILocation> m_location;
  const boost::shared_ptr<IQualifier> m_qualifier;
  const Settings m_settings;
};

}  // namespace pluginSystem
