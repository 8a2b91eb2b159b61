/*
 * Answers three questions about the server through a shared interface: its version, its location
 * and whether it runs in developer mode. The location is fixed at construction, while the mode is
 * looked up through the service locator at each call, so IStartupOptions must be available there
 * by then.
 */
#pragma once

#include <utility>

#include "server/ServerVersion.h"
#include "server/startupOptions/IStartupOptions.h"
#include "shared/ServiceLocator.h"
#include "shared/plugin/information/IVireloInformation.h"

namespace pluginSystem {

class CVireloInformation final : public shared::plugin::information::IVireloInformation {
public:
  explicit CVireloInformation(boost::shared_ptr<const shared::ILocation> location) : m_location(std::move(location)) {}

  bool isDeveloperMode() const override {
    return shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>()->getDeveloperMode();
  }
  shared::versioning::CVersion getVersion() const override { return ServerVersion(); }
  boost::shared_ptr<const shared::ILocation> location() const override { return m_location; }

private:
  const boost::shared_ptr<const shared::ILocation> m_location;
};

}  // namespace pluginSystem
