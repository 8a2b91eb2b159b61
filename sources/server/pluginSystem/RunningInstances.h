#pragma once

#include <functional>

#include "server/pluginSystem/IInstance.h"
#include "shared/JobThread.h"
#include "shared/RunningSet.h"

namespace pluginSystem {

/// The instances that run, by id. One leaves only after it has reported its end. Any thread may call.
class CRunningInstances : public shared::CRunningSet<IInstance> {
public:
  using Instance = Thing;
  /// Starts an instance that will call `onEnded`, on any thread.
  using Starter = std::function<Instance(std::function<void()> onEnded)>;

  /// Does nothing when the instance runs.
  void start(int id, const Starter& startInstance) {
    CClaim claim(*this, id);
    if (claim.isHeld())
      claim.keep(
          startInstance([this, id, run = claim.run()] { m_remover.post([this, id, run] { remove(id, run); }); }));
  }

private:
  shared::CJobThread m_remover{"PluginRemover"};  // an instance can't be destroyed on the thread that reports its end
};

}  // namespace pluginSystem
