/*
 * Gathers the facts of the run once, at construction, so the startup time is the moment this
 * object is made.
 */
#include "server/RunningInformation.h"

#include <Poco/Environment.h>

#include "server/ServerVersion.h"
#include "shared/currentTime/Provider.h"

CRunningInformation::CRunningInformation(std::string executablePath)
    : m_startupDateTime(shared::currentTime::Provider().now()),
      m_softwareVersion(ServerVersion().toContainer()),
      m_operatingSystemName(Poco::Environment::osName() + " " + Poco::Environment::osVersion()),
      m_executablePath(std::move(executablePath)) {}
