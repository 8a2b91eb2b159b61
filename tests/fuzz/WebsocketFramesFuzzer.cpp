// Bytes from a websocket's client, read into messages. The first byte tells where the bytes are cut into the reads
// that bring them: the messages and the failure must not depend on the cuts, and no message may pass its limit.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Fuzzing.h"
#include "server/web/ws/MessageReader.h"

namespace {

using web::ws::CClientMessage;
using web::ws::CCloseFailure;
using web::ws::CMessageReader;
using Kind = CClientMessage::EKind;

constexpr std::size_t kLongestMessage = 256;
constexpr std::size_t kLongestControlPayload = 125;

using fuzzing::require;

struct Reading {
  std::vector<std::pair<Kind, std::string>> messages;
  std::optional<web::ws::ECloseCode> failure;
};

Reading readInPieces(std::string_view bytes, std::size_t pieceSize) {
  CMessageReader reader(kLongestMessage);
  Reading reading;
  try {
    for (std::size_t taken = 0; taken < bytes.size(); taken += pieceSize) {
      reader.append(bytes.substr(taken, pieceSize));
      while (auto message = reader.next())
        reading.messages.emplace_back(message->kind, std::move(message->payload));
    }
  } catch (const CCloseFailure& failure) {
    reading.failure = failure.code();
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzzing::cutOf(data, size);
  if (!input)
    return 0;
  const auto [pieceSize, bytes] = *input;

  const auto whole = readInPieces(bytes, bytes.size() + 1);
  const auto cut = readInPieces(bytes, pieceSize);
  require(whole.failure == cut.failure);
  require(whole.messages == cut.messages);
  for (const auto& [kind, payload] : whole.messages)
    require(payload.size() <= (kind == Kind::kText ? kLongestMessage : kLongestControlPayload));
  return 0;
}
