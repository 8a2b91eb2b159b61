#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace shared::communication {

/// A Boost.Interprocess message_queue that survives its peer.
///
/// Boost's own operations wait for ever when the other process dies holding the queue's mutex, or inside one of its
/// condition variables, and they trust every count and pointer in the shared memory. These work on the same memory by
/// the same rules, so that the peer can use plain Boost, but they check what they read and can always be ended.
///
/// An object is used for one direction, by one thread at a time; any other thread may close it.
class CMessageQueue {
public:
  static constexpr std::size_t kCapacity = 100;
  static constexpr std::size_t kMessageSize = 100000;

  /// Makes a queue that only this user can open. Throws Boost's interprocess_exception, as the constructor does.
  static void create(const std::string& name);

  /// Opens an existing queue.
  explicit CMessageQueue(const std::string& name);
  ~CMessageQueue();

  /// False when the queue is closed, or has no room until the deadline.
  bool send(std::string_view message, std::chrono::steady_clock::time_point deadline);

  /// Waits for a message; false once the queue is closed. Throws CException when the shared memory is corrupt.
  bool receive(std::string& message);
  /// Whether a message waits, without waiting; false too when the queue is closed or its mutex stays taken a moment.
  bool hasMessage();

  /// Returns when no thread is in send or receive any more, whatever state the peer left the queue in, also when no
  /// thread is left to start; throws nothing.
  void close();
  bool isClosed() const { return m_closed; }

  /// After close, and only when the peer is dead: the next message that it had sent, or false.
  bool takeRemaining(std::string& message);

private:
  class CMemory;
  class CVisit;

  bool waitUntilUnvisited(std::chrono::milliseconds timeout);
  void wakeReceiver();

  std::unique_ptr<CMemory> m_memory;
  std::mutex m_mutex;  // guards m_visitors and the setting of m_closed
  std::condition_variable m_changed;
  int m_visitors = 0;  // threads that may be using the locks in the shared memory
  std::atomic<bool> m_closed = false;
  std::size_t m_takenAfterClose = 0;
};

}  // namespace shared::communication
