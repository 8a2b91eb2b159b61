/*
 * Feeds requests to CRequestParser and checks what it takes, what it refuses and with which
 * status. A table of requests goes through one parameterised test, which gives each to one parser
 * whole and to another byte by byte. The tests after it drive the parser by hand: they look at the
 * count that feed returns, the request that take hands over, bodies over the limit, the leave to
 * send a body, and input that ends early. All parsers share one set of small limits, so short
 * literals are enough to reach them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/web/http/RequestParser.h"

namespace web::http {
namespace {

// The limit itself is still allowed: the chunk of size A, ten bytes, is served, while a declared
// length of 11 is over.
constexpr std::size_t kLimit = 10;

// The parser keeps a reference to them.
const ConnectionLimits& limits() {
  // Static, so that the reference a parser keeps stays good for as long as any test runs.
  static const auto kLimits = [] {
    ConnectionLimits limits;
    limits.maximumBodySize = kLimit;
    limits.longestTarget = 64;
    limits.longestHead = 256;
    limits.mostHeaders = 5;
    return limits;
  }();
  return kLimits;
}

struct Head {
  // Becomes part of the test's name, so it has to be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string request;  // whole with its last byte, and not before, or refused with its last byte
  int status;           // 0 for a request to be served
  // Compared only when the status is 0.
  std::string body = {};
};

// Left without the empty line that ends a head, so that a case can add its own headers. It is
// defined before kChunked and kHeads because both are built from it, and objects in one file are
// initialised in the order they are written.
const std::string kPost = "POST /rest/page HTTP/1.1\r\nHost: x\r\n";
const std::string kChunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";

// The sizes are chosen to cross a limit by one. In HeadTooLong the request line takes 16 bytes,
// "X: " 3 and the value 238, which makes 257 against 256. TargetTooLong has a slash and 64
// letters, 65 against 64. The NUL is added as a string of its own, since a literal converted to a
// string would end there.
const std::vector<Head> kHeads = {
    {"HeadAlone", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
    {"LinesEndingWithLineFeedsAlone", "GET / HTTP/1.0\nHost: x\n\n", 0},
    {"EmptyLinesBeforeTheRequest", "\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
    {"Http10WithoutHost", "GET / HTTP/1.0\r\n\r\n", 0},
    {"FixedBody", kPost + "Content-Length: 5\r\n\r\nabcde", 0, "abcde"},
    {"SameLengthTwice", kPost + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 0, "abc"},
    {"LengthWithLeadingZeros", kPost + "Content-Length: 0003\r\n\r\nabc", 0, "abc"},
    {"Chunked", kChunked + "3\r\nabc\r\n0\r\n\r\n", 0, "abc"},
    {"ChunksWithExtensionAndTrailer",
     kPost + "Transfer-Encoding: Chunked\r\n\r\nA;x=y\r\n0123456789\r\n0\r\nTrailer: z\r\n\r\n", 0, "0123456789"},

    {"LengthWithASign", kPost + "Content-Length: +3\r\n\r\n", 400},
    {"NegativeLength", kPost + "Content-Length: -1\r\n\r\n", 400},
    {"LengthInHexadecimal", kPost + "Content-Length: 0x5\r\n\r\n", 400},
    {"LengthListed", kPost + "Content-Length: 5, 5\r\n\r\n", 400},
    {"EmptyLength", kPost + "Content-Length: \r\n\r\n", 400},
    {"TwoDifferentLengths", kPost + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
    {"LengthBesideChunks", kPost + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"CodingOtherThanChunked", kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
    {"TwoCodings", kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"ChunksInHttp10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"ChunkSizeOfNoHexDigits", kChunked + "zz\r\n", 400},
    {"NegativeChunkSize", kChunked + "3\r\nabc\r\n-1\r\n", 400},
    {"ChunkSizeOfTwentyDigits", kChunked + std::string(20, 'f') + "\r\n", 400},
    {"ChunkSizeLineWithoutEnd", kChunked + "1" + std::string(1024, ' '), 400},
    {"ChunkWithoutItsLineEnd", kChunked + "3\r\nabcX", 400},
    {"ChunkEndingWithLineFeedAlone", kChunked + "3\r\nabc\n", 400},
    {"Http11WithoutHost", "GET / HTTP/1.1\r\n\r\n", 400},
    {"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400},
    {"TwoAuthorizations", "GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic eDp5\r\nauthorization: x\r\n\r\n", 400},
    {"NulInAHeader", "GET / HTTP/1.1\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n", 400},
    {"CarriageReturnInAHeader", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
    {"FoldedHeader", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
    {"SpaceBeforeTheColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
    {"HeaderWithoutColon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
    {"RequestLineOfTwoWords", "GET /\r\n\r\n", 400},
    {"NoHttpVersion", "GET / HTTP/x.y\r\n\r\n", 400},
    {"HttpTwo", "GET / HTTP/2.0\r\n\r\n", 505},
    {"TargetTooLong", "GET /" + std::string(64, 'x') + " HTTP/1.1\r\n\r\n", 414},
    {"RequestLineWithoutEndTooLong", "GET /" + std::string(92, 'x'), 414},
    {"HeadTooLong", "GET / HTTP/1.1\r\nX: " + std::string(238, 'x'), 431},
    {"TooManyHeaders", "GET / HTTP/1.1\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\nF: 1\r\n\r\n", 431},
    {"BodyOverTheLimitAwaitingLeave", kPost + "Expect: 100-continue\r\nContent-Length: 11\r\n\r\n", 413},
    {"AbsoluteTargetWithAUser", "GET http://me@x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400},
    {"AbsoluteTargetWithoutAuthority", "GET http:///rest HTTP/1.1\r\nHost: x\r\n\r\n", 400},
};

class Heads : public testing::TestWithParam<Head> {};

// Fed at once and a byte at a time, so that no boundary between reads matters.
TEST_P(Heads, AreServedOrRefusedWithTheirLastByte) {
  const auto& [name, request, status, body] = GetParam();
  CRequestParser atOnce(limits());
  // A refused request is also consumed to its end, as its last byte is the one that condemns it.
  EXPECT_EQ(atOnce.feed(request), request.size());
  EXPECT_EQ(atOnce.verdict(), status);
  EXPECT_EQ(atOnce.isWhole(), status == 0);
  if (status == 0) {
    EXPECT_EQ(atOnce.take().body, body);
  }

  CRequestParser byBytes(limits());
  for (std::size_t index = 0; index < request.size(); ++index) {
    // Looked at before the next byte goes in, so a parser that decides too early fails here, with
    // the index of the byte it did not wait for. For "3\r\nabcX" nothing may be decided until the
    // X.
    ASSERT_FALSE(byBytes.isWhole() || byBytes.verdict()) << index;
    byBytes.feed(request.substr(index, 1));
  }
  EXPECT_EQ(byBytes.verdict(), status);
  EXPECT_EQ(byBytes.isWhole(), status == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Heads, testing::ValuesIn(kHeads), [](const auto& head) { return head.param.name; });

TEST(RequestParser, ReadsTheHeadAndLeavesWhatFollowsTheRequest) {
  CRequestParser parser(limits());
  const std::string head = "GET /ws?x=1 HTTP/1.1\r\nHost:  house.local \r\nX-Empty:\r\n\r\n";
  // The count stops at the end of the head, which tells the caller where the bytes that are not
  // part of this request begin.
  EXPECT_EQ(parser.feed(head + "frames"), head.size());
  const auto request = parser.take();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/ws?x=1");
  EXPECT_EQ(request.get("host"), "house.local");
  EXPECT_TRUE(request.has("X-Empty"));
  // A header that is present but empty gives its empty value, not the fallback.
  EXPECT_EQ(request.get("X-Empty", "none"), "");
}

TEST(RequestParser, TakesATargetInAbsoluteFormWithItsAuthorityForHost) {
  const struct {
    std::string head;
    std::string target;
    std::string host;
  } cases[] = {
      {"GET http://house:8080/rest/page?x=1 HTTP/1.1\r\nHost: other\r\n\r\n", "/rest/page?x=1", "house:8080"},
      {"GET HTTPS://house HTTP/1.1\r\nHost: house\r\n\r\n", "/", "house"},
      {"GET http://house?x HTTP/1.0\r\n\r\n", "/?x", "house"},
      {"GET /http://house/ HTTP/1.1\r\nHost: h\r\n\r\n", "/http://house/", "h"},
  };
  for (const auto& [head, target, host] : cases) {
    CRequestParser parser(limits());
    parser.feed(head);
    ASSERT_TRUE(parser.isWhole()) << head;
    const auto request = parser.take();
    EXPECT_EQ(request.target, target) << head;
    EXPECT_EQ(request.get("Host"), host) << head;
  }
}

// Such a request counts as whole without its body, unlike one that asks for leave first, which the
// table expects to be refused with 413. The twenty-digit length does not fit 64 bits, yet is
// treated as too large rather than malformed. In the chunked case 5 + 6 passes 10 at the second
// size line, and the five bytes already received are not handed over.
TEST(RequestParser, LeavesABodyOverTheLimitUnreadAndSaysSo) {
  for (const auto& request :
       {kPost + "Content-Length: 11\r\n\r\n", kPost + "Content-Length: 99999999999999999999\r\n\r\n",
        kChunked + "5\r\nabcde\r\n6\r\n"}) {
    CRequestParser parser(limits());
    parser.feed(request + "more");
    ASSERT_TRUE(parser.isWhole()) << request;
    const auto taken = parser.take();
    EXPECT_TRUE(taken.isBodyTooLarge) << request;
    EXPECT_EQ(taken.body, "") << request;
  }
}

TEST(RequestParser, AsksForTheBodyOnlyWhenItIsToBeRead) {
  CRequestParser parser(limits());
  parser.feed(kPost + "Expect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_TRUE(parser.takeContinue());
  // The leave is given out once, so a caller that asks again does not send it twice.
  EXPECT_FALSE(parser.takeContinue());
  parser.feed("abc");
  EXPECT_TRUE(parser.isWhole());
}

// Until its head is judged, nothing of a body is kept; then it grows as it comes.
TEST(RequestParser, TakesOfABodyWhatItIsLet) {
  CRequestParser parser(limits());
  const std::string head = kPost + "Content-Length: 6\r\n\r\n";
  // The second argument caps the body bytes taken by this call; the head is read regardless, and
  // "abc" stays with the caller.
  EXPECT_EQ(parser.feed(head + "abc", 0), head.size());
  EXPECT_TRUE(parser.isInBody());
  EXPECT_EQ(parser.mostOfBody(), 6u);
  EXPECT_EQ(parser.head().target, "/rest/page");
  // Two of the six bytes are taken, which leaves four to come. The next call has no cap, takes
  // "cdef" and leaves "GET", the start of another request.
  EXPECT_EQ(parser.feed("abc", 2), 2u);
  EXPECT_EQ(parser.mostOfBody(), 4u);
  EXPECT_EQ(parser.feed("cdefGET"), 4u);
  EXPECT_EQ(parser.take().body, "abcdef");

  parser.reset();
  parser.feed(kChunked + "3\r\nabc\r\n");
  // Chunks do not tell the whole length in advance, so the most that can still come is the limit
  // less what has arrived: 10 - 3 = 7.
  EXPECT_EQ(parser.mostOfBody(), kLimit - 3);

  parser.reset();
  // The parser was reset in the middle of a chunked body; nothing of that state may remain, or
  // these 27 bytes would not be read as a new head.
  EXPECT_EQ(parser.feed("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), 27u);
  EXPECT_TRUE(parser.isWhole());
}

// The input stops within the headers, after two of three body bytes, and before the first chunk.
// Being incomplete is no error by itself; it is end, saying that nothing more will come, that
// turns it into a 400.
TEST(RequestParser, RefusesARequestCutShort) {
  for (const auto& request : {std::string("GET / HTTP/1.1\r\n"), kPost + "Content-Length: 3\r\n\r\nab", kChunked}) {
    CRequestParser parser(limits());
    parser.feed(request);
    parser.end();
    EXPECT_EQ(parser.verdict(), 400) << request;
  }
}

}  // namespace
}  // namespace web::http
