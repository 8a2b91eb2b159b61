#pragma once

#include "server/pluginSystem/Information.h"

namespace pluginSystem::internalPlugin {

/// The System plugin has no folder: its description is built in.
class CInformation final : public pluginSystem::CInformation {
public:
  CInformation()
      : pluginSystem::CInformation(
            shared::CDataContainer(R"({"type": "system", "version": "1.0.0", "author": "Virelo team", "url": ""})"),
            {}) {}
};

}  // namespace pluginSystem::internalPlugin
