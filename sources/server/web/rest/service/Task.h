#pragma once

#include "server/web/rest/service/IRestService.h"

namespace task {
class CScheduler;
}

namespace web::rest::service {

/// "task": the runs of tasks since the server started. The services that own the tasks start them.
class CTask : public IRestService {
public:
  explicit CTask(boost::shared_ptr<task::CScheduler> taskScheduler) : m_taskScheduler(std::move(taskScheduler)) {}

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getTaskList() const;
  Answer getOneTask(const Words& words) const;
  Answer createTask(const Words& words, const std::string& body) const;

  const boost::shared_ptr<task::CScheduler> m_taskScheduler;
};

}  // namespace web::rest::service
