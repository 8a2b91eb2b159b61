#include "server/pluginSystem/PendingExtraQueries.h"

#include <algorithm>
#include <stdexcept>

#include "plugin_IPC/vireloToPlugin.pb.h"

namespace pluginSystem {

namespace {

enum Event { kAnswered, kAbandoned };

}  // namespace

CPendingExtraQueries::CEntry::CEntry(CPendingExtraQueries& owner, std::string taskId, Query query)
    : m_owner(owner), m_taskId(std::move(taskId)), m_query(std::move(query)) {
  const std::lock_guard lock(m_owner.m_mutex);
  m_owner.m_entries.push_back(this);
}

CPendingExtraQueries::CEntry::~CEntry() {
  const std::lock_guard lock(m_owner.m_mutex);
  m_owner.m_entries.remove(this);
}

CPendingExtraQueries::Answer CPendingExtraQueries::CEntry::waitForAnswer(std::chrono::milliseconds timeout) {
  if (m_events.waitForEvents(boost::posix_time::milliseconds(timeout.count())) != kAnswered)
    throw std::runtime_error("No answer from plugin when sending message " +
                             std::to_string(plugin_IPC::toPlugin::msg::kExtraQuery));
  return m_events.getEventData<Answer>();
}

bool CPendingExtraQueries::deliver(const Answer& answer) {
  const std::lock_guard lock(m_mutex);
  const auto entry = answer.taskid().empty() ? m_entries.begin() : find(answer.taskid());
  if (entry == m_entries.end())
    return false;
  (*entry)->m_events.postEvent(kAnswered, answer);
  m_entries.erase(entry);
  return true;
}

void CPendingExtraQueries::reportProgress(const plugin_IPC::toVirelo::ExtraQueryProgression& progress) {
  std::unique_lock lock(m_mutex);
  const auto entry = find(progress.taskid());
  if (entry == m_entries.end())
    return;
  const auto query = (*entry)->m_query;
  lock.unlock();
  query->reportProgress(progress.progress(), progress.message());
}

void CPendingExtraQueries::abandonAll() {
  const std::lock_guard lock(m_mutex);
  for (auto* entry : m_entries)
    entry->m_events.postEvent(kAbandoned);
}

std::list<CPendingExtraQueries::CEntry*>::iterator CPendingExtraQueries::find(const std::string& taskId) {
  return std::find_if(m_entries.begin(), m_entries.end(),
                      [&](const CEntry* entry) { return entry->m_taskId == taskId; });
}

}  // namespace pluginSystem
