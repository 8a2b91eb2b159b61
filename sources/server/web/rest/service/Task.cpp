#include "server/web/rest/service/Task.h"

#include "server/task/IInstance.h"
#include "server/task/Scheduler.h"
#include "server/task/TaskFactory.h"
#include "server/web/rest/Routes.h"

namespace web::rest::service {
namespace {

shared::CDataContainer serializeTask(const task::IInstance& run) {
  const auto progression = run.getProgression();

  shared::CDataContainer form;
  form.set("uuid", run.getGuid());
  form.set("name", run.getName());
  form.set("progression", progression.value_or(0));
  if (!progression)
    form.setNull("progression");
  form.set("message", run.getMessage());
  form.set("status", run.getStatus());
  form.set("creationDate", run.getCreationDate());
  return form;
}

}  // namespace

void CTask::configureDispatcher(CRestDispatcher& dispatcher) {
  Routes routes(dispatcher, *this, "task");
  routes.get("", &CTask::getTaskList);
  routes.get("*", &CTask::getOneTask);
  routes.post("", &CTask::createTask, "unknown exception in creating a new Task");
}

// The runs kept are bounded, but each names what a client asked for, an extra query's name among them.
Answer CTask::getTaskList() const {
  const auto runs = m_taskScheduler->getAllTasks();
  return generateSuccessInPages("task", runs.size(), [runs](std::size_t index, std::string& text) {
    text += serializeTask(*runs[index]).serialize();
  });
}

Answer CTask::getOneTask(const Words& words) const {
  const auto run = m_taskScheduler->getTask(words[1]);
  return run ? generateSuccess(serializeTask(*run)) : generateError("Task not found");
}

Answer CTask::createTask(const Words&, const std::string& body) const {
  task::CTaskFactory::createTask(shared::CDataContainer(body).get<std::string>("type"));
}

}  // namespace web::rest::service
