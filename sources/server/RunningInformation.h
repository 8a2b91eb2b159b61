/*
 * Keeps facts about the run that are constant after construction, and so can be read without a
 * lock, beside one flag that changes later.
 */
#pragma once

#include <atomic>

#include "server/IRunningInformation.h"

class CRunningInformation : public IRunningInformation {
public:
  explicit CRunningInformation(std::string executablePath);

  const boost::posix_time::ptime& getStartupDateTime() const override { return m_startupDateTime; }
  const shared::CDataContainer& getSoftwareVersion() const override { return m_softwareVersion; }
  const std::string& getOperatingSystemName() const override { return m_operatingSystemName; }
  const std::string& getExecutablePath() const override { return m_executablePath; }
  bool isServerFullyLoaded() const override { return m_fullyLoaded; }
  void setServerFullyLoaded() override { m_fullyLoaded = true; }

private:
  const boost::posix_time::ptime m_startupDateTime;
  const shared::CDataContainer m_softwareVersion;
  const std::string m_operatingSystemName;
  const std::string m_executablePath;
  /* Atomic, as one thread may set it while others read it. It starts false, and nothing here sets
     it back. */
  std::atomic<bool> m_fullyLoaded = false;
};
