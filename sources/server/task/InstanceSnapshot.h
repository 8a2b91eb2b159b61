#pragma once

#include "server/task/IInstance.h"

namespace task {

/// A run as it stood at one moment.
class CInstanceSnapshot : public IInstance {
public:
  explicit CInstanceSnapshot(const IInstance& run)
      : m_guid(run.getGuid()),
        m_progression(run.getProgression()),
        m_message(run.getMessage()),
        m_exception(run.getException()),
        m_status(run.getStatus()),
        m_name(run.getName()),
        m_taskData(run.getTaskData()),
        m_creationDate(run.getCreationDate()) {}

  std::string getGuid() const override { return m_guid; }
  std::optional<float> getProgression() const override { return m_progression; }
  std::string getMessage() const override { return m_message; }
  std::string getException() const override { return m_exception; }
  ETaskStatus getStatus() const override { return m_status; }
  std::string getName() const override { return m_name; }
  shared::CDataContainer getTaskData() const override { return m_taskData; }
  boost::posix_time::ptime getCreationDate() const override { return m_creationDate; }

private:
  std::string m_guid;
  std::optional<float> m_progression;
  std::string m_message;
  std::string m_exception;
  ETaskStatus m_status;
  std::string m_name;
  shared::CDataContainer m_taskData;
  boost::posix_time::ptime m_creationDate;
};

/// What the scheduler keeps of a run that has ended.
class CFinishedInstance final : public CInstanceSnapshot {
public:
  using CInstanceSnapshot::CInstanceSnapshot;
};

/// Posted to the notification centre with each report, as notification::basic::CNotification of this type.
class CInstanceNotificationData final : public CInstanceSnapshot {
public:
  using CInstanceSnapshot::CInstanceSnapshot;
};

}  // namespace task
