#pragma once

#include <chrono>
#include <functional>
#include <future>

#include "server/automation/interpreter/IManager.h"
#include "shared/process/IProcessObserver.h"

namespace automation::interpreter {

class CIpcAdapter;

/// Winds an interpreter up when its process ends, on the thread that watches the process.
class CInstanceStateHandler : public shared::process::IProcessObserver {
public:
  CInstanceStateHandler(InformationPointer information, boost::shared_ptr<CIpcAdapter> adapter,
                        std::function<void()> onEnded);

  void onStart() override;
  void onFinish(int returnCode, const std::string& error) override;

  /// False when the process still runs at the deadline. Any thread may call.
  bool waitForEnd(std::chrono::steady_clock::time_point deadline) const;

private:
  const InformationPointer m_information;
  const boost::shared_ptr<CIpcAdapter> m_adapter;
  const std::function<void()> m_onEnded;
  std::promise<void> m_ending;
  const std::shared_future<void> m_ended = m_ending.get_future();
};

}  // namespace automation::interpreter
