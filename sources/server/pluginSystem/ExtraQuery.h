#pragma once

#include <mutex>
#include <string>

#include "server/task/ITask.h"
#include "shared/plugin/vPluginApi/Requests.h"

namespace pluginSystem {

/// An extra query whose progress and answer become the reports of a task. Any thread may call.
class CExtraQuery final : public shared::plugin::vPluginApi::IExtraQuery {
public:
  explicit CExtraQuery(boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData> data);

  boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData> getData() const override { return m_data; }

  /// The first answer is the last report: what follows it is dropped, as is what comes while there is no callback.
  void sendSuccess(const shared::CDataContainer& result) override;
  void sendError(const std::string& errorMessage) override;
  void reportProgress(float progress, const std::string& message) override;

  /// Once this returns, the callback before is not called any more.
  void setProgressCallback(task::ITask::TaskProgressFunc callback);

private:
  void finish(bool succeeded, const char* message, const std::string& error, const shared::CDataContainer& result);

  const boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData> m_data;

  std::mutex m_mutex;  // guards m_report; held during a report, so that none overtakes the answer
  task::ITask::TaskProgressFunc m_report;
};

}  // namespace pluginSystem
