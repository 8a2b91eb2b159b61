#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace web::poco {

/// Serves each connection of a listening socket on a worker thread. Idle workers sleep in accept(); the last of them
/// to get a connection starts another, and those that the load no longer needs end. With every worker busy, connections
/// wait in the socket's backlog.
///
/// It stands in for POCO's HTTPServer, which polls for its stop four times a second, and aborts a connection by
/// writing to its TLS session while the worker is using it.
class CConnectionPool {
public:
  /// Called on a worker. Must not throw.
  using Serve = std::function<void(const Poco::Net::StreamSocket&)>;

  CConnectionPool(const Poco::Net::ServerSocket& listener, std::size_t maximumWorkers, Serve serve);
  ~CConnectionPool();

  void start();

  /// Stops listening, makes every open connection fail, and joins the workers.
  void stop();

private:
  using Workers = std::list<std::thread>;

  void addWorker();  // with m_mutex held
  void work(Workers::iterator self);
  void serveNextConnection();
  bool beginConnection(int descriptor);
  void endConnection(int descriptor);
  bool retireIfNotNeeded(Workers::iterator self);

  Poco::Net::ServerSocket m_listener;
  const std::size_t m_maximumWorkers;
  const Serve m_serve;

  std::mutex m_mutex;  // guards all that follows
  std::condition_variable m_changed;
  Workers m_workers;
  std::thread m_lastRetired;           // joined by the next worker to retire, or by stop
  std::size_t m_acceptingWorkers = 0;  // without those that linger over closing a connection
  std::set<int> m_connections;         // the descriptors of those being served
  bool m_isStopping = false;
};

}  // namespace web::poco
