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

namespace web::poco {

/// Serves each connection of a listening socket on a worker thread, once its request has come whole. Until then, the
/// connection waits with the others in one thread that polls them all, does their TLS handshakes, and closes those
/// that miss their deadline. The worker then parses the request from memory, so that no client can hold it by
/// sending slowly. Workers are started as the load needs them, up to the maximum, and those that it no longer needs
/// end. With every worker busy, the requests that have come wait in turn.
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
  void serveNextConnection(std::unique_lock<std::mutex>& lock);
  void retire(Workers::iterator self, std::unique_lock<std::mutex>& lock);

  // Called by the poller.
  void hand(Poco::Net::StreamSocket socket);

  Poco::Net::ServerSocket m_listener;
  const std::size_t m_maximumWorkers;
  const Serve m_serve;
  std::unique_ptr<CPoller> m_poller;
  std::thread m_polling;

  std::mutex m_mutex;                 // guards all that follows
  std::condition_variable m_work;     // for the workers: a request has come, or the pool stops
  std::condition_variable m_retired;  // for stop
  Workers m_workers;
  std::thread m_lastRetired;  // joined by the next worker to retire, or by stop
  std::size_t m_idleWorkers = 0;
  std::deque<Poco::Net::StreamSocket> m_ready;  // whose request has come, in the order of their coming
  std::set<int> m_connections;                  // the descriptors of those being served
  bool m_isStopping = false;
};

}  // namespace web::poco
