#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "shared/FileDescriptor.h"
#include "shared/NamedThread.h"
#include "shared/process/IExternalProcessLogger.h"

namespace shared::process {

/// Hands the two outputs of a child to its logger, on one thread. A line of more than 1023 characters is cut up.
class COutputReader {
public:
  /// Throws std::runtime_error when the pipes can't be made.
  explicit COutputReader(boost::shared_ptr<IExternalProcessLogger> logger);
  ~COutputReader();

  /// The ends for the child, open until start().
  int outputPipe() const { return m_output.childEnd.get(); }
  int errorPipe() const { return m_error.childEnd.get(); }

  void start();

  /// Passes on what has been written so far and ends the thread. It does not wait for the pipes to close, since the
  /// child's own children may hold them for ever.
  void finish();

  /// Any thread may call.
  std::string lastErrors() const;

private:
  struct Stream {
    explicit Stream(std::function<void(const std::string&)> lineHandler);

    /// Gives the number of bytes taken; at the end of the stream that is 0, and the pipe is closed.
    std::size_t readSome();
    void readRest();
    void passLine();

    std::function<void(const std::string&)> onLine;
    CFileDescriptor ownEnd;
    CFileDescriptor childEnd;
    std::string line;
  };

  void run();
  void onErrorLine(const std::string& line);

  const boost::shared_ptr<IExternalProcessLogger> m_logger;
  Stream m_output;
  Stream m_error;
  const CFileDescriptor m_finishRequest;
  mutable std::mutex m_mutex;  // guards m_errors
  std::string m_errors;
  std::optional<CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace shared::process
