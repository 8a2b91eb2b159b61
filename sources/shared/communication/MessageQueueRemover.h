#pragma once

#include <string>

namespace shared::communication {

/// Removes a named queue, if there is one: when made, for what an earlier run left behind, and again when destroyed.
class CMessageQueueRemover {
public:
  explicit CMessageQueueRemover(const std::string& queueName);
  ~CMessageQueueRemover();
  CMessageQueueRemover(const CMessageQueueRemover&) = delete;
  CMessageQueueRemover& operator=(const CMessageQueueRemover&) = delete;

private:
  std::string m_objectName;
};

}  // namespace shared::communication
