#pragma once

#include <string>

#include "shared/DataContainer.h"
#include "shared/enumeration/ExtendedEnum.h"

namespace update {

VIRELO_ENUM(EUpdateType, kVirelo, kPlugin, kWidget);

/// Knows what the update site offers, and installs it. Any thread may call.
///
/// The asynchronous operations start a task and return its id; those that change the installation work one at a time,
/// in the order of the calls. No task starts for a name that is not a plain name (CInvalidParameter), nor for a URL
/// whose hash the last scan did not bring (std::runtime_error).
class IUpdateManager {
public:
  virtual ~IUpdateManager() = default;

  virtual std::string scanForUpdatesAsync() = 0;

  /// What the last successful scan found; empty until then.
  virtual shared::CDataContainer getUpdates(bool includePrereleases) const = 0;

  virtual std::string updatePluginAsync(const std::string& name, const std::string& downloadUrl) = 0;
  virtual std::string installPluginAsync(const std::string& downloadUrl) = 0;
  /// Its instances, devices and data stay in the database.
  virtual std::string removePluginAsync(const std::string& name) = 0;

  virtual std::string updateWidgetAsync(const std::string& name, const std::string& downloadUrl) = 0;
  virtual std::string installWidgetAsync(const std::string& downloadUrl) = 0;
  virtual std::string removeWidgetAsync(const std::string& name) = 0;

  virtual std::string updateScriptInterpreterAsync(const std::string& name, const std::string& downloadUrl) = 0;
  virtual std::string installScriptInterpreterAsync(const std::string& downloadUrl) = 0;
  /// Deletes the rules that use it.
  virtual std::string removeScriptInterpreterAsync(const std::string& name) = 0;

  /// Ends with the server's stop, when it succeeds.
  virtual std::string updateServerAsync(const std::string& downloadUrl) = 0;
};

}  // namespace update
