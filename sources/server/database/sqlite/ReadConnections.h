#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace database::sqlite {

class CSQLiteConnection;

/// Connections that only read, beside the writer's. With the WAL each sees the last commit, and neither
/// the writer nor a reader waits for the other. They are opened as they are first needed; any thread may take one, and
/// waits when all are taken.
class CReadConnections {
public:
  /// A connection for the holder alone, given back when this object goes.
  class CLease {
  public:
    CLease(CReadConnections& pool, std::unique_ptr<CSQLiteConnection> connection);
    CLease(const CLease&) = delete;
    CLease& operator=(const CLease&) = delete;
    ~CLease();

    CSQLiteConnection& operator*() const { return *m_connection; }

  private:
    CReadConnections& m_pool;
    std::unique_ptr<CSQLiteConnection> m_connection;
  };

  CReadConnections(std::string file, std::chrono::milliseconds busyWait, std::size_t size);
  ~CReadConnections();

  /// Until then, and after close, take throws.
  void open();

  /// Throws CDatabaseException when a new connection cannot be opened.
  CLease take();

  /// Closes the idle connections; those taken are closed as they come back.
  void close();

private:
  void giveBack(std::unique_ptr<CSQLiteConnection> connection);

  const std::string m_file;
  const std::chrono::milliseconds m_busyWait;
  const std::size_t m_size;

  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_returned;
  std::vector<std::unique_ptr<CSQLiteConnection>> m_idle;
  std::size_t m_taken = 0;
  bool m_isClosed = true;
};

}  // namespace database::sqlite
