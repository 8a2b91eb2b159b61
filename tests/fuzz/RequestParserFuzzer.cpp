// Bytes from a client, read as one request. The first byte tells where the bytes are cut into the reads that bring
// them: the verdict and the request read must not depend on the cuts, and nothing read may pass a limit.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Fuzzing.h"
#include "server/web/http/RequestParser.h"

namespace {

using web::http::CRequestParser;

using fuzzing::require;

// The parser keeps a reference to them.
const web::http::ConnectionLimits& limits() {
  static const auto kLimits = [] {
    web::http::ConnectionLimits limits;
    limits.maximumBodySize = 64;
    limits.longestTarget = 128;
    limits.longestHead = 512;
    limits.mostHeaders = 8;
    return limits;
  }();
  return kLimits;
}

struct Reading {
  int verdict;
  bool isWhole;
  std::size_t taken;
  web::http::Request request;
};

Reading readInPieces(std::string_view bytes, std::size_t pieceSize) {
  CRequestParser parser(limits());
  std::size_t taken = 0;
  while (taken < bytes.size() && !parser.isWhole() && !parser.verdict()) {
    const auto piece = bytes.substr(taken, pieceSize);
    const auto used = parser.feed(piece);
    require(used <= piece.size());
    require(used == piece.size() || parser.isWhole() || parser.verdict());
    taken += used;
  }
  require(!(parser.isWhole() && parser.verdict()));
  Reading reading{parser.verdict(), parser.isWhole(), taken, {}};
  if (reading.isWhole)
    reading.request = parser.take();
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
  require(whole.verdict == cut.verdict && whole.isWhole == cut.isWhole);
  if (!whole.isWhole)
    return 0;
  require(whole.taken == cut.taken);
  require(whole.request.body == cut.request.body && whole.request.target == cut.request.target);
  require(whole.request.body.size() <= limits().maximumBodySize);
  require(whole.request.target.size() <= limits().longestTarget);
  require(whole.request.headers.size() <= limits().mostHeaders);
  for (const auto& header : whole.request.headers)
    require(header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  return 0;
}
