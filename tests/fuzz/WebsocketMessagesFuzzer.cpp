// What a websocket's client says once its frames are read: messages parted by NUL bytes, each sent to one session as a
// text frame, then a value of keyword 1 announced. The session must answer in whole frames of the server, and say
// nothing after its close frame.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/make_shared.hpp>

#include "Fuzzing.h"
#include "server/database/entities/Entities.h"
#include "server/notification/Helpers.h"
#include "server/notification/NotificationCenter.h"
#include "server/notification/acquisition/Notification.h"
#include "server/web/ws/Session.h"
#include "shared/DataContainer.h"
#include "shared/ServiceLocator.h"

namespace {

using web::ws::CSession;

constexpr unsigned kText = 1;
constexpr unsigned kClose = 8;
constexpr std::size_t kRoom = 64 * 1024;

using fuzzing::require;

/// As a client puts it on the wire: final, masked.
std::string textFrame(std::string_view text) {
  constexpr std::string_view kMask = "\x5a\xa5\x0f\xf0";
  std::string bytes(1, static_cast<char>(0x80 | kText));
  if (text.size() < 126) {
    bytes += static_cast<char>(0x80 | text.size());
  } else if (text.size() <= 0xFFFF) {
    bytes += static_cast<char>(0x80 | 126);
    bytes += static_cast<char>(text.size() >> 8);
    bytes += static_cast<char>(text.size() & 0xFF);
  } else {
    bytes += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      bytes += static_cast<char>((std::uint64_t{text.size()} >> shift) & 0xFF);
  }
  bytes += kMask;
  for (std::size_t index = 0; index < text.size(); ++index)
    bytes += static_cast<char>(text[index] ^ kMask[index % kMask.size()]);
  return bytes;
}

/// Reads the server's frames off the output, and says whether the last was a close frame.
bool readFrames(std::string_view output) {
  bool isClosed = false;
  while (!output.empty()) {
    require(!isClosed);
    require(output.size() >= 2);
    const auto first = static_cast<unsigned char>(output[0]);
    const auto second = static_cast<unsigned char>(output[1]);
    require((first & 0xF0) == 0x80 && (second & 0x80) == 0);  // final, no reserved bit, unmasked
    std::size_t header = 2, size = second & 0x7F;
    if (size == 126) {
      require(output.size() >= 4);
      size = static_cast<unsigned char>(output[2]) << 8 | static_cast<unsigned char>(output[3]);
      header = 4;
    } else if (size == 127) {
      require(output.size() >= 10);
      size = 0;
      for (std::size_t index = 2; index < 10; ++index)
        size = size << 8 | static_cast<unsigned char>(output[index]);
      header = 10;
    }
    require(output.size() - header >= size);
    const unsigned opcode = first & 0x0F;
    require(opcode == kText || opcode == kClose || opcode == 9 || opcode == 10);
    if (opcode == kClose) {
      require(size >= 2 && size <= 125);
      isClosed = true;
    }
    output.remove_prefix(header + size);
  }
  return isClosed;
}

void announceValue(int keywordId) {
  auto acquisition = shared::CDataContainer(R"({"date": "20200102T030405"})")
                         .get<boost::shared_ptr<database::entities::CAcquisition>>();
  acquisition->keywordId = keywordId;
  acquisition->value = "1";
  notification::CHelpers::postNotification(
      boost::make_shared<notification::acquisition::CNotification>(keywordId, acquisition));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const auto center = boost::make_shared<notification::CNotificationCenter>();
  shared::CServiceLocator::instance().push(center);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::chrono::hours kLong{1};
  static web::ws::CNotificationHub notifications;  // subscribes at the centre above with the first session
  CSession session(notifications, web::http::WebsocketLimits{kLong, kLong, kLong, kLong}, nullptr);
  const auto now = CSession::Clock::time_point();
  session.start(now, [] {});

  std::string output;
  session.produce(output, kRoom, now);  // the time
  for (std::size_t begin = 0; begin <= input.size() && !session.isOver();) {
    const auto end = std::min(input.find('\0', begin), input.size());
    session.receive(textFrame(input.substr(begin, end - begin)), output, now);
    begin = end + 1;
  }
  announceValue(1);
  session.produce(output, kRoom, now);
  if (readFrames(output)) {
    std::string after;
    session.receive(textFrame(R"({"type": "IsAlive"})"), after, now);
    announceValue(1);
    session.produce(after, kRoom, now);
    require(after.empty());
  }
  return 0;
}
