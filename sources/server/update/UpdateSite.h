#pragma once

#include <string>

#include "shared/DataContainer.h"

namespace update {

/// The version lists of the site that the startup options name. Each getter logs why it fails and throws
/// std::runtime_error; interrupting the thread aborts it.
class CUpdateSite {
public:
  static shared::CDataContainer getAllVireloVersions() { return callDistantScript("virelo3.php", true, "data.virelo"); }
  static shared::CDataContainer getAllPluginVersions() {
    return callDistantScript("plugins3.php", true, "data.plugins");
  }
  static shared::CDataContainer getAllScriptInterpreterVersions() {
    return callDistantScript("scriptInterpreters3.php", true, "data.scriptInterpreters");
  }
  static shared::CDataContainer getAllWidgetVersions() {
    return callDistantScript("widgets3.php", false, "data.widgets");
  }

private:
  static shared::CDataContainer callDistantScript(const std::string& script, bool sendPlatform, const char* dataPath);
};

}  // namespace update
