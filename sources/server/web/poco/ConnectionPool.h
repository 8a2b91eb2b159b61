#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "server/web/poco/ConnectionLimits.h"
#include "server/web/poco/Descriptor.h"

namespace web::poco {

/// Serves each connection of a listening socket on a worker thread, once its request has come whole. Idle workers
/// accept the connections; one whose request has not come with it waits with the others in a poll, on a thread of its
/// own, which does the TLS handshakes, closes the connections that miss their deadline, and hands on those that are
/// complete. The worker parses the request from memory, so that no client can hold it by sending slowly. Workers are
/// started as the load needs them, up to the maximum, and those that it no longer needs end. With every worker busy,
/// new connections wait in the socket's backlog.
///
/// It stands in for POCO's HTTPServer, which gives a worker to a connection before its request has come, polls for
/// its stop four times a second, and aborts a connection by writing to its TLS session while the worker is using it.
class CConnectionPool {
public:
  /// Called on a worker with a socket that has the request ready. Must not throw.
  using Serve = std::function<void(const Poco::Net::StreamSocket&)>;

  /// With a TLS context, every connection begins with the handshake in it.
  CConnectionPool(const Poco::Net::ServerSocket& listener, std::size_t maximumWorkers, Serve serve,
                  const ConnectionLimits& limits = {}, Poco::Net::Context::Ptr tls = {});
  ~CConnectionPool();

  void start();

  /// Stops listening, closes the connections that wait, makes every open connection fail, and joins the threads.
  void stop();

private:
  using Workers = std::list<std::thread>;
  class CPoller;

  void addWorker();  // with m_mutex held
  void work(Workers::iterator self);
  std::optional<Poco::Net::StreamSocket> takeReady();
  std::optional<Poco::Net::StreamSocket> acceptWhole();
  void serve(std::optional<Poco::Net::StreamSocket> socket);
  void closeGently(int descriptor);
  bool beginConnection(int descriptor);
  void endConnection(int descriptor);
  bool retireIfNotNeeded(Workers::iterator self);

  // Called by the poller.
  void hand(Poco::Net::StreamSocket socket);

  Poco::Net::ServerSocket m_listener;
  const std::size_t m_maximumWorkers;
  const Serve m_serve;
  const ConnectionLimits m_limits;
  const Poco::Net::Context::Ptr m_tls;
  const CDescriptor m_readyCount;  // counts the requests that the poller has completed, for the workers to take
  const CDescriptor m_stopping;    // wakes every worker
  std::unique_ptr<CPoller> m_poller;
  std::thread m_polling;

  std::mutex m_mutex;  // guards all that follows
  std::condition_variable m_changed;
  Workers m_workers;
  std::thread m_lastRetired;  // joined by the next worker to retire, or by stop
  std::size_t m_idleWorkers = 0;
  std::deque<Poco::Net::StreamSocket> m_ready;  // completed by the poller, in the order of their coming
  std::set<int> m_connections;                  // the descriptors of those being served
  bool m_isStopping = false;
};

}  // namespace web::poco
