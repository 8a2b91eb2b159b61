/*
 * Builds a server's settings and paths in a temporary folder and publishes its options and running
 * information in the service locator. That locator is shared by the process, so the destructor
 * takes out the same two objects.
 */
#include "support/server/Installation.h"

#include <Poco/Util/MapConfiguration.h>
#include <boost/make_shared.hpp>

#include "server/PathProvider.h"
#include "server/RunningInformation.h"
#include "server/startupOptions/StartupOptions.h"
#include "shared/ServiceLocator.h"

namespace support {

// The options are built on the configuration, so it must stay declared before them.
struct CInstallation::State {
  Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
  boost::shared_ptr<startupOptions::IStartupOptions> options =
      boost::make_shared<startupOptions::CStartupOptions>(*configuration);
  boost::shared_ptr<const IPathProvider> paths;
  boost::shared_ptr<IRunningInformation> runningInformation;
};

CInstallation::CInstallation(const Settings& settings) : m_state(std::make_unique<State>()) {
  // The settings go in before the path provider is built, because later changes do not move the
  // folders.
  for (const auto& [key, value] : settings)
    set(key, value);
  m_state->paths = boost::make_shared<CPathProvider>(m_state->options, folder());
  m_state->runningInformation = boost::make_shared<CRunningInformation>((folder() / "virelo").string());
  shared::CServiceLocator::instance().push(m_state->options);
  shared::CServiceLocator::instance().push(m_state->runningInformation);
}

CInstallation::~CInstallation() {
  shared::CServiceLocator::instance().remove(m_state->runningInformation);
  shared::CServiceLocator::instance().remove(m_state->options);
}

boost::shared_ptr<startupOptions::IStartupOptions> CInstallation::options() const {
  return m_state->options;
}

boost::shared_ptr<const IPathProvider> CInstallation::paths() const {
  return m_state->paths;
}

// A key that is already there takes the new value, so derived classes can override the caller's
// settings.
void CInstallation::set(const std::string& key, const std::string& value) {
  m_state->configuration->setString(key, value);
}

}  // namespace support
