#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "server/dataAccessLayer/IEventLogger.h"
#include "server/database/IPluginEventLoggerRequester.h"
#include "server/pluginSystem/IQualifier.h"
#include "shared/versioning/Version.h"

namespace pluginSystem {

/// Records nothing, and so knows nothing.
class CDummyQualifier final : public IQualifier {
public:
  void signalLoad(const IInformation&) override {}
  void signalUnload(const IInformation&) override {}
  void signalCrash(const IInformation&, const std::string&) override {}
  bool isSafe(const IInformation&) override { return true; }
  int getQualityIndicator(const IInformation&) override { return kNotEnoughData; }
};

/// Writes the events, a crash also as a system event, and trusts every plugin.
class CBasicQualifier final : public IQualifier {
public:
  CBasicQualifier(boost::shared_ptr<database::IPluginEventLoggerRequester> pluginEvents,
                  boost::shared_ptr<dataAccessLayer::IEventLogger> systemEvents);

  void signalLoad(const IInformation& plugin) override;
  void signalUnload(const IInformation& plugin) override;
  void signalCrash(const IInformation& plugin, const std::string& reason) override;
  bool isSafe(const IInformation&) override { return true; }
  int getQualityIndicator(const IInformation&) override { return 100; }

private:
  void addEventToDatabase(const IInformation& plugin, const database::entities::EEventType& type,
                          const std::string& reason) const;

  const boost::shared_ptr<database::IPluginEventLoggerRequester> m_pluginEvents;
  const boost::shared_ptr<dataAccessLayer::IEventLogger> m_systemEvents;
};

/// A plugin's type and version.
using CIdentityForQualifier = std::pair<std::string, shared::versioning::CVersion>;

/// Rates a plugin by the events of the last 90 days: its mean running time between crashes, in percent of those days.
class CIndicatorQualifier final : public IQualifier {
public:
  CIndicatorQualifier(const boost::shared_ptr<database::IPluginEventLoggerRequester>& pluginEvents,
                      boost::shared_ptr<dataAccessLayer::IEventLogger> systemEvents);

  void signalLoad(const IInformation& plugin) override;
  void signalUnload(const IInformation& plugin) override;
  void signalCrash(const IInformation& plugin, const std::string& reason) override;
  bool isSafe(const IInformation& plugin) override;
  int getQualityIndicator(const IInformation& plugin) override;

private:
  int computeQualityIndicator(const IInformation& plugin) const;
  void clearCachedIndicator(const IInformation& plugin);

  CBasicQualifier m_basicQualifier;
  const boost::shared_ptr<database::IPluginEventLoggerRequester> m_pluginEvents;

  std::mutex m_mutex;  // guards m_indicators; held during a computation, so that no event can slip in behind it
  std::map<CIdentityForQualifier, int> m_indicators;
};

}  // namespace pluginSystem
