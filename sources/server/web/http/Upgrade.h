#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace web::http {

/// The protocol that a connection speaks once its answer of status 101 is sent, without input or output of its own:
/// the edge's loop gives it what the client sent and the time, and sends what it adds to the output. Made on a worker,
/// then used by the loop's thread alone.
class IUpgrade {
public:
  using Clock = std::chrono::steady_clock;

  virtual ~IUpgrade() = default;

  /// From now on it is the loop's; `wake` may be called from any thread when it has something to send, after which the
  /// loop calls produce.
  virtual void start(Clock::time_point now, std::function<void()> wake) = 0;

  /// What the client sent; answers go to the output. The loop feeds nothing more while the output holds its bound.
  virtual void receive(std::string_view bytes, std::string& output, Clock::time_point now) = 0;

  /// The client has stopped sending.
  virtual void end() = 0;

  /// Adds what is due while the output holds less than `room`.
  virtual void produce(std::string& output, std::size_t room, Clock::time_point now) = 0;

  /// When produce is due again at the latest; Clock::time_point::max() for never.
  virtual Clock::time_point nextTime() const = 0;

  /// Once the output is sent, the connection ends.
  virtual bool isOver() const = 0;

  /// What it holds for the output and has not added yet, which counts towards the bound past which the loop reads no
  /// more from the client.
  virtual std::size_t held() const = 0;
};

}  // namespace web::http
