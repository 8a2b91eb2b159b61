#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "server/IPathProvider.h"
#include "server/startupOptions/IStartupOptions.h"
#include "support/TempFolder.h"

namespace support {

/// A server's folders and settings, in a temporary folder. While it lives, the service locator has its startup options
/// and a running information.
class CInstallation {
public:
  using Settings = std::map<std::string, std::string>;

  /// With the keys of virelo.ini: {{"server.port", "8081"}}.
  explicit CInstallation(const Settings& settings = {});
  ~CInstallation();

  const boost::filesystem::path& folder() const { return m_folder.path(); }
  boost::shared_ptr<startupOptions::IStartupOptions> options() const;
  boost::shared_ptr<const IPathProvider> paths() const;

  /// The folders stay as they were at construction.
  void set(const std::string& key, const std::string& value);

private:
  struct State;

  CTempFolder m_folder;
  std::unique_ptr<State> m_state;
};

}  // namespace support
