#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Calls.h"
#include "shared/communication/Channel.h"

namespace standIn {

/// One running script, with a thread and a queue pair of its own. template.txt describes the lines.
class CScript {
public:
  /// Called once, on the script's thread; the error is empty after a clean end.
  using EndFunction = std::function<void(const std::string& error)>;

  /// The lines that "print" writes stop at the maximum size, 0 for none; the next that fits, or the end, says how many.
  struct Log {
    std::filesystem::path file;
    std::uintmax_t maxSize = 0;
  };

  CScript(const std::string& code, const std::string& queueId, Log log, EndFunction onEnd);
  /// Ends the script, even one that ignores stop requests.
  ~CScript();

  void requestStop();
  bool hasEnded() const { return m_hasEnded; }

private:
  using Channel = shared::communication::CChannel<script_IPC::toVirelo::msg, script_IPC::toScript::msg>;

  void stop();
  std::string run(const std::vector<Words>& lines);
  void execute(Words line);
  Words call(const std::string& name, const Words& arguments);
  std::string valueOf(const std::string& word) const;
  void print(const std::string& line);
  void printDropped();

  const Log m_log;
  std::uintmax_t m_dropped = 0;
  std::map<std::string, std::string> m_results;
  std::atomic<bool> m_ignoresStop = false;
  std::atomic<bool> m_isStopping = false;
  std::atomic<bool> m_hasEnded = false;
  Channel m_channel;
  std::thread m_thread;
};

}  // namespace standIn
