#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "shared/process/ICommandLine.h"
#include "shared/process/IExternalProcessLogger.h"
#include "shared/process/IProcess.h"
#include "shared/process/IProcessObserver.h"

namespace shared::process {

class CProcess : public IProcess {
public:
  /// Starts the child, which inherits the environment and the standard input, but no other descriptor and no blocked
  /// signal. Observer and logger may be null; without a logger the child writes to our own output. The child leads a
  /// process group of its own: what is still in it when the child ends, or is killed, is killed with it.
  /// Throws std::runtime_error when there can be no process at all; a program that can't be run ends with code 72.
  CProcess(const boost::shared_ptr<ICommandLine>& commandLine, boost::shared_ptr<IProcessObserver> observer,
           boost::shared_ptr<IExternalProcessLogger> logger);
  ~CProcess() override;
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;

  void kill() override;
  int getReturnCode() const override;
  std::string getError() const override;

private:
  class CChild;
  std::shared_ptr<CChild> m_child;  // shared with the monitor thread, whose observer may destroy this object
};

}  // namespace shared::process
