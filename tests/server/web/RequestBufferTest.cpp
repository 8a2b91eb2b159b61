#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/web/poco/RequestBuffer.h"

namespace web::poco {
namespace {

constexpr std::size_t kLimit = 10;

struct Framing {
  const char* name;
  std::string request;  // whole with its last byte, and not before
};

const std::vector<Framing> kFramings = {
    {"HeadAlone", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    {"LinesEndingWithLineFeedsAlone", "GET / HTTP/1.0\nHost: x\n\n"},
    {"FixedBody", "POST /rest/page HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde"},
    {"BodyOverTheLimitIsNotWaitedFor", "POST / HTTP/1.1\r\ncontent-length:  11 \r\n\r\n"},
    {"LengthForTheParserToRefuse", "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n"},
    {"SameLengthTwice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"},
    {"Chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
    {"ChunksWithExtensionAndTrailer",
     "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\nA;x=y\r\n0123456789\r\n0\r\nTrailer: z\r\n\r\n"},
};

const std::vector<Framing> kMalformed = {
    {"TwoDifferentLengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n"},
    {"LengthBesideChunks", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"},
    {"CodingOtherThanChunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
    {"ChunkSizeOfNoHexDigits", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
    {"NegativeChunkSize", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n-1\r\n"},
    {"ChunkSizeOfTwentyDigits",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(20, 'f') + "\r\n"},
    {"ChunkSizeLineWithoutEnd", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(1024, ' ')},
};

class RequestBuffer : public testing::TestWithParam<Framing> {};

// Fed at once and a byte at a time, so that no boundary between reads matters.
TEST_P(RequestBuffer, IsWholeWithTheLastByteOfItsFraming) {
  const auto& request = GetParam().request;
  CRequestBuffer atOnce(kLimit);
  atOnce.append(request.data(), request.size());
  EXPECT_TRUE(atOnce.isWhole());
  EXPECT_EQ(atOnce.take(), request);

  CRequestBuffer byBytes(kLimit);
  for (const char byte : request) {
    EXPECT_FALSE(byBytes.isWhole()) << byBytes.size();
    byBytes.append(&byte, 1);
  }
  EXPECT_TRUE(byBytes.isWhole());
}

INSTANTIATE_TEST_SUITE_P(Framings, RequestBuffer, testing::ValuesIn(kFramings),
                         [](const auto& framing) { return framing.param.name; });

class MalformedRequest : public testing::TestWithParam<Framing> {};

// Such a request would otherwise pass with a body other than the one the client sent, or none.
TEST_P(MalformedRequest, IsRefusedWithTheByteThatShowsItAndNeverWhole) {
  const auto& request = GetParam().request;
  CRequestBuffer buffer(kLimit);
  for (const char byte : request) {
    EXPECT_FALSE(buffer.isMalformed()) << buffer.size();
    buffer.append(&byte, 1);
  }
  EXPECT_TRUE(buffer.isMalformed());
  EXPECT_TRUE(buffer.hasHead());
  buffer.append("0\r\n\r\n", 5);
  EXPECT_FALSE(buffer.isWhole());
  EXPECT_FALSE(buffer.takeContinue());
}

INSTANTIATE_TEST_SUITE_P(Framings, MalformedRequest, testing::ValuesIn(kMalformed),
                         [](const auto& framing) { return framing.param.name; });

// The parser would give up on the first, and read what came of the second as the whole body.
TEST(RequestBufferOverTheLimit, IsNotWaitedForAndIsToldAsALengthThatTheHandlerRefuses) {
  const struct {
    const char* what;
    std::string request;
    std::string told;
  } cases[] = {
      {"length past any integer", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n"},
      {"chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nHost: x\r\n\r\n6\r\nabcdef\r\n5\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\nHost: x\r\n\r\n6\r\nabcdef\r\n5\r\n"},
      {"chunks awaited after an Expect",
       "POST / HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\nB\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\nB\r\n"},
  };
  for (const auto& [what, request, told] : cases) {
    CRequestBuffer buffer(kLimit);
    for (std::size_t fed = 0; fed < request.size(); ++fed) {
      EXPECT_FALSE(buffer.isWhole()) << what << " " << fed;
      buffer.append(&request[fed], 1);
    }
    EXPECT_TRUE(buffer.isWhole()) << what;
    EXPECT_EQ(buffer.take(), told) << what;
  }
}

TEST(RequestBufferContinue, IsAnsweredOnceWhenABodyIsAwaitedAndLeavesTheHeadWithoutExpect) {
  CRequestBuffer waiting(kLimit);
  const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  waiting.append(head.data(), head.size());
  EXPECT_TRUE(waiting.hasHead());
  EXPECT_TRUE(waiting.takeContinue());
  EXPECT_FALSE(waiting.takeContinue());
  waiting.append("{}", 2);
  EXPECT_TRUE(waiting.isWhole());
  EXPECT_EQ(waiting.take(), "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");

  CRequestBuffer refused(kLimit);
  const std::string tooLong = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\n";
  refused.append(tooLong.data(), tooLong.size());
  EXPECT_TRUE(refused.isWhole());
  EXPECT_FALSE(refused.takeContinue());
  EXPECT_EQ(refused.take(), tooLong);
}

TEST(RequestBufferHead, IsOversizedPastItsLongestAndNotBefore) {
  CRequestBuffer buffer(kLimit);
  const std::string line = "X-Padding: " + std::string(1000, 'x') + "\r\n";
  buffer.append("GET / HTTP/1.1\r\n", 16);
  while (buffer.size() + line.size() <= CRequestBuffer::kLongestHead)
    buffer.append(line.data(), line.size());
  EXPECT_FALSE(buffer.isOversized());
  buffer.append(line.data(), line.size());
  EXPECT_TRUE(buffer.isOversized());
}

}  // namespace
}  // namespace web::poco
