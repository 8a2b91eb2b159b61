/*
 * Owns the database engine and the requesters built on it, and drives their lifetime. A load
 * initializes the engine, upgrades the schema, adds the missing indexes, then builds the
 * requesters and starts the timer tasks. Until then the getters return empty pointers, except the
 * engine's own. Summaries closed by the timer tasks are passed to the handler set through
 * onSummariesClosed, and destruction stops those tasks before it finalizes the engine.
 */
#pragma once

#include <memory>
#include <mutex>

#include "server/database/IDataProvider.h"

namespace database::common {

class CSpaceFloor;
class CTimerTasks;

class CDataProvider final : public IDataProvider {
public:
  /// Without a floor, values are stored whatever the room left.
  CDataProvider(boost::shared_ptr<IDatabaseRequester> engine, int acquisitionLifetimeInDays,
                boost::shared_ptr<CSpaceFloor> spaceFloor = {});
  ~CDataProvider() override;

  // Catches whatever its steps throw and returns false, leaving the reason in m_loadFailure, which
  // each call clears first.
  bool load() override;
  std::string loadFailure() const override { return m_loadFailure; }
  void unload() override;
  void onSummariesClosed(SummariesClosed closed) override;
  void stopTimerTasks() override;
  void stopLongWork() override;
  // Hands out the engine itself, or an empty pointer when a transaction already exists, so the
  // result must be tested before use.
  boost::shared_ptr<ITransactionalProvider> getTransactionalProvider() const override;

  boost::shared_ptr<IPluginRequester> getPluginRequester() const override { return m_plugins; }
  boost::shared_ptr<IConfigurationRequester> getConfigurationRequester() const override { return m_configuration; }
  boost::shared_ptr<IDeviceRequester> getDeviceRequester() const override { return m_devices; }
  boost::shared_ptr<IKeywordRequester> getKeywordRequester() const override { return m_keywords; }
  boost::shared_ptr<IPageRequester> getPageRequester() const override { return m_pages; }
  boost::shared_ptr<IWidgetRequester> getWidgetRequester() const override { return m_widgets; }
  boost::shared_ptr<IPluginEventLoggerRequester> getPluginEventLoggerRequester() const override {
    return m_pluginEvents;
  }
  boost::shared_ptr<IAcquisitionRequester> getAcquisitionRequester() const override { return m_acquisitions; }
  boost::shared_ptr<IEventLoggerRequester> getEventLoggerRequester() const override { return m_events; }
  boost::shared_ptr<IRuleRequester> getRuleRequester() const override { return m_rules; }
  boost::shared_ptr<IRecipientRequester> getRecipientRequester() const override { return m_recipients; }
  boost::shared_ptr<IDatabaseRequester> getDatabaseRequester() const override { return m_engine; }

private:
  // Rethrows a failure to read the stored version, so load fails rather than upgrade from an
  // unknown one.
  void upgradeSchema();
  void createMissingIndexes();
  // Keywords come before acquisitions, which are built on them; devices, keywords and acquisitions
  // share one row cache.
  void createRequesters();

  const boost::shared_ptr<IDatabaseRequester> m_engine;
  const int m_acquisitionLifetimeInDays;
  const boost::shared_ptr<CSpaceFloor> m_spaceFloor;
  boost::shared_ptr<IPluginRequester> m_plugins;
  boost::shared_ptr<IConfigurationRequester> m_configuration;
  boost::shared_ptr<IDeviceRequester> m_devices;
  boost::shared_ptr<IKeywordRequester> m_keywords;
  boost::shared_ptr<IPageRequester> m_pages;
  boost::shared_ptr<IWidgetRequester> m_widgets;
  boost::shared_ptr<IPluginEventLoggerRequester> m_pluginEvents;
  boost::shared_ptr<IEventLoggerRequester> m_events;
  boost::shared_ptr<IAcquisitionRequester> m_acquisitions;
  boost::shared_ptr<IRuleRequester> m_rules;
  boost::shared_ptr<IRecipientRequester> m_recipients;
  std::mutex m_summariesMutex;  // guards m_summariesClosed, set on one thread and called on the timer's
  SummariesClosed m_summariesClosed;
  // Its callback captures this and uses the mutex and the handler, so it must be destroyed before
  // them.
  std::unique_ptr<CTimerTasks> m_timerTasks;
  std::string m_loadFailure;
};

}  // namespace database::common
