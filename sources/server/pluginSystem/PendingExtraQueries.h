#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "shared/event/EventHandler.h"
#include "shared/plugin/vPluginApi/Requests.h"

namespace pluginSystem {

/// The extra queries that one plugin has yet to answer. They wait here and not in the channel, because their tasks must
/// stay interruptible. Any thread may call.
class CPendingExtraQueries {
public:
  using Answer = plugin_IPC::toVirelo::ExtraQueryAnswer;
  using Query = boost::shared_ptr<shared::plugin::vPluginApi::IExtraQuery>;

  /// Keeps a query pending until it is answered or its thread stops waiting.
  class CEntry {
  public:
    CEntry(CPendingExtraQueries& owner, std::string taskId, Query query);
    ~CEntry();

    /// Throws when the time is over or the plugin has ended. A stop point (shared::CStopRequest::CStopPoints).
    Answer waitForAnswer(std::chrono::milliseconds timeout);

  private:
    friend class CPendingExtraQueries;

    CPendingExtraQueries& m_owner;
    const std::string m_taskId;
    const Query m_query;
    shared::event::CEventHandler m_events;
  };

  /// An empty task id means the oldest query. False when no query waits for this answer.
  bool deliver(const Answer& answer);

  /// Ignores a task id that is not pending.
  void reportProgress(const plugin_IPC::toVirelo::ExtraQueryProgression& progress);

  void abandonAll();

private:
  std::list<CEntry*>::iterator find(const std::string& taskId);

  std::mutex m_mutex;            // guards m_entries, and keeps each alive while it is used
  std::list<CEntry*> m_entries;  // oldest first
};

}  // namespace pluginSystem
