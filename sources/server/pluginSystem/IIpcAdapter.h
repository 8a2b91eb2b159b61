#pragma once

#include "server/pluginSystem/IRequestTarget.h"
#include "shared/plugin/information/IInformation.h"

namespace startupOptions {
class IStartupOptions;
}

namespace pluginSystem {

/// The server's end of the conversation with one plugin process.
class IIpcAdapter : public IRequestTarget {
public:
  /// By which the process finds the queues.
  virtual const std::string& id() const = 0;

  /// The options give the log level and the proxy. A process that has already ended is no failure.
  virtual void postInit(const shared::plugin::information::IInformation& information, const std::string& dataPath,
                        const std::string& logFile, const startupOptions::IStartupOptions& options) = 0;

  virtual void postStopRequest() = 0;
  virtual void postUpdateConfiguration(const shared::CDataContainer& configuration) = 0;

  /// The process has ended: handles what it had sent, and fails whoever still waits for it or calls later.
  virtual void onProcessEnded() = 0;
};

}  // namespace pluginSystem
