#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/Log.h"

namespace support {

/// Collects the log lines of all threads while it lives. Make it before the threads start, and end them before it.
class CLogCapture {
public:
  struct Line {
    shared::LogPriority priority;
    std::string thread;
    std::string text;
  };

  explicit CLogCapture(shared::LogPriority level = shared::LogPriority::trace);
  ~CLogCapture();

  std::vector<Line> lines() const;
  std::vector<std::string> texts() const;
  bool contains(const std::string& fragment) const;

private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace support
