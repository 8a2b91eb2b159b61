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
#include <vector>

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "server/web/poco/ConnectionLimits.h"

namespace web::poco {

/// Serves each connection of a listening socket on a worker thread, once its request has come whole. Idle workers
/// wait in accept; a connection whose request has not come with it waits with the others in a poll, on a thread of
/// its own, which does the TLS handshakes, closes the connections that miss their deadline, and hands on those that
/// are complete to the workers that wait for them. The worker parses the request from memory, so that no client can
/// hold it by sending slowly. Workers are started as the load needs them, up to the maximum, and those that it no
/// longer needs end. With every worker busy, new connections wait in the socket's backlog.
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
  struct Waiting;

  // How a worker found its last connection, which is where it waits for the next.
  enum class EWay { kAccepted, kHanded };

  void addWorker(EWay way);  // with m_mutex held
  void work(Workers::iterator self, EWay way);
  std::optional<Poco::Net::StreamSocket> next(std::unique_lock<std::mutex>& lock, EWay& way);
  int acceptOne();
  std::optional<Poco::Net::StreamSocket> takeRequest(int descriptor);
  void keepOneAccepting();
  bool isSpare() const;
  bool serve(std::unique_lock<std::mutex>& lock, std::optional<Poco::Net::StreamSocket> socket);
  void closeGently(int descriptor);
  void retire(std::unique_lock<std::mutex>& lock, Workers::iterator self);

  // Called by the poller.
  void hand(Poco::Net::StreamSocket socket);

  Poco::Net::ServerSocket m_listener;
  const std::size_t m_maximumWorkers;
  const Serve m_serve;
  const ConnectionLimits m_limits;
  const Poco::Net::Context::Ptr m_tls;
  std::unique_ptr<CPoller> m_poller;
  std::thread m_polling;

  std::mutex m_mutex;  // guards all that follows
  std::condition_variable m_changed;
  Workers m_workers;
  std::thread m_lastRetired;                    // joined by the next worker to retire, or by stop
  std::size_t m_serving = 0;                    // serving a request, or shaking hands over TLS
  std::size_t m_accepting = 0;                  // waiting in accept
  std::vector<Waiting*> m_waiting;              // for a completed request, the last to come first
  std::deque<Poco::Net::StreamSocket> m_ready;  // completed by the poller while no worker waited, oldest first
  std::set<int> m_connections;                  // the descriptors of those being served
  bool m_isStopping = false;
};

}  // namespace web::poco
