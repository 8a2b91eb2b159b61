#pragma once

#include <functional>

#include "server/IPathProvider.h"
#include "server/automation/Settings.h"
#include "server/automation/interpreter/IManager.h"

namespace automation::interpreter {

/// Puts a running interpreter together from its parts.
class CFactory {
public:
  CFactory(boost::shared_ptr<const IPathProvider> pathProvider, const Settings& settings);

  /// Returns once the interpreter has said whether it is available. Both functions run on the interpreter's threads,
  /// perhaps before this returns; `onEnded` is the last call.
  boost::shared_ptr<IInstance> createInterpreterInstance(const InformationPointer& information,
                                                         std::function<void()> onEnded,
                                                         ScriptStoppedFunction onScriptStopped) const;

  boost::filesystem::path interpreterLogFile(const std::string& interpreterName) const;

private:
  const boost::shared_ptr<const IPathProvider> m_pathProvider;
  const Settings m_settings;
};

}  // namespace automation::interpreter
