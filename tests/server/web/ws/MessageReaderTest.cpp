/*
 * Feeds raw client frames to a message reader and checks either the messages that come out or the
 * close code with which the reader refuses them. Bytes go in through append, and next is then
 * called until it has no whole message left. One test compares a stream given at once with the
 * same stream given byte by byte; the other runs a table of single cases, each on a fresh reader,
 * so that no case can disturb the next.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ClientFrames.h"
#include "server/web/ws/MessageReader.h"

namespace web::ws {
namespace {

using Kind = CClientMessage::EKind;
using test::clientFrame;
using test::closeFrame;
using test::textFrame;

// The longest message the readers here accept, in bytes: 300 pass and 301 are refused, whether in
// one frame or summed over fragments.
constexpr std::size_t kLongest = 300;

using Messages = std::vector<std::pair<Kind, std::string>>;

// Drains the reader until next returns nothing, which means that more bytes are needed. A failure
// thrown by next passes through, and the messages gathered so far are then lost.
Messages readAll(CMessageReader& reader) {
  Messages messages;
  while (auto message = reader.next())
    messages.emplace_back(message->kind, std::move(message->payload));
  return messages;
}

// Turns the reader's exception into a value that the table can compare. An unfinished frame throws
// nothing, so kNormal says only that the bytes were not refused, not that a message came out.
ECloseCode closeCodeOf(const std::string& bytes) {
  CMessageReader reader(kLongest);
  reader.append(bytes);
  try {
    readAll(reader);
  } catch (const CCloseFailure& failure) {
    return failure.code();
  }
  return ECloseCode::kNormal;
}

TEST(MessageReader, JoinsFragmentsAroundControlFramesHoweverTheBytesAreCut) {
  const std::string longText(200, 'x');  // its length takes two more bytes
  // The two bytes of one character, C3 A9, are split between this fragment and the last one, so
  // the text can be judged as UTF-8 only across fragments.
  const std::string firstFragment = clientFrame(0x01, "{\"a\":\"\xC3");
  const std::string bytes = firstFragment + clientFrame(0x89, "are you there") + clientFrame(0x80, "\xA9\"}") +
                            clientFrame(0x8A, "") + textFrame(longText) + closeFrame(1000);
  // The ping comes before the text it interrupts, because the text is complete only with its last
  // fragment. The close payload is the code in two bytes, high byte first: 0x03E8 is 1000.
  const Messages expected{{Kind::kPing, "are you there"},
                          {Kind::kText, "{\"a\":\"\xC3\xA9\"}"},
                          {Kind::kPong, ""},
                          {Kind::kText, longText},
                          {Kind::kClose, "\x03\xE8"}};

  CMessageReader whole(kLongest);
  whole.append(bytes);
  EXPECT_EQ(readAll(whole), expected);
  EXPECT_FALSE(whole.isInsideMessage());

  CMessageReader trickled(kLongest);
  Messages messages;
  for (std::size_t fed = 1; fed <= bytes.size(); ++fed) {
    trickled.append(bytes.substr(fed - 1, 1));
    for (auto& message : readAll(trickled))
      messages.push_back(std::move(message));
    // Two moments when something is unfinished: after the first fragment, which is a whole frame
    // but not a whole message, and one byte before the end, when the close frame still lacks its
    // last byte.
    if (fed == firstFragment.size() || fed == bytes.size() - 1) {
      EXPECT_TRUE(trickled.isInsideMessage()) << fed;
    }
  }
  EXPECT_EQ(messages, expected);
  EXPECT_FALSE(trickled.isInsideMessage());
}

// Makes one message of count frames, for a count of at least 2: an opening one, count - 2 empty
// ones and a final one. A count of 4 gives one 0x01, two 0x00 and one 0x80. The joined payload is
// just "{}", so only the number of fragments can be too great, not the length.
std::string fragments(std::size_t count) {
  std::string bytes = clientFrame(0x01, "{");
  for (std::size_t fragment = 2; fragment < count; ++fragment)
    bytes += clientFrame(0x00, "");
  return bytes + clientFrame(0x80, "}");
}

TEST(MessageReader, RefusesWhatAClientMustNotSendWithTheCodeThatSaysWhy) {
  // The size of 10 is given because the literal holds zero bytes, at which it would otherwise end.
  // 0xFF is the mask bit with 127, which announces a length in eight bytes, here 2^40. The case
  // adds a mask but no payload, so the refusal has to come from the header alone.
  const std::string eightByteLength("\x81\xFF\x00\x00\x01\x00\x00\x00\x00\x00", 10);
  // The limit is tried on both sides: one fragment more is refused, while two full messages in a
  // row pass, which shows that the count starts again with each message.
  const auto mostFragments = CMessageReader::kMostFragments;
  const struct {
    const char* what;
    std::string bytes;
    ECloseCode code;
  } cases[] = {
      {"unmasked text", clientFrame(0x81, "{}", false), ECloseCode::kProtocolError},
      {"unmasked pong", clientFrame(0x8A, "", false), ECloseCode::kProtocolError},
      {"reserved bit", clientFrame(0xC1, "{}"), ECloseCode::kProtocolError},
      {"unknown opcode", clientFrame(0x83, "{}"), ECloseCode::kProtocolError},
      {"fragmented ping", clientFrame(0x09, ""), ECloseCode::kProtocolError},
      {"long ping", clientFrame(0x89, std::string(126, 'p')), ECloseCode::kProtocolError},
      {"close with one byte", clientFrame(0x88, "\x03"), ECloseCode::kProtocolError},
      {"close with 999", closeFrame(999), ECloseCode::kProtocolError},
      {"close with 1004", closeFrame(1004), ECloseCode::kProtocolError},
      {"close with 1005, which only tells of no code", closeFrame(1005), ECloseCode::kProtocolError},
      {"close with 1006", closeFrame(1006, "gone"), ECloseCode::kProtocolError},
      {"close with 1015", closeFrame(1015), ECloseCode::kProtocolError},
      {"close with 1016", closeFrame(1016), ECloseCode::kProtocolError},
      {"close with 2999", closeFrame(2999), ECloseCode::kProtocolError},
      {"close with 5000", closeFrame(5000), ECloseCode::kProtocolError},
      {"lone continuation", clientFrame(0x80, "{}"), ECloseCode::kProtocolError},
      {"text in a text", clientFrame(0x01, "{") + textFrame("}"), ECloseCode::kProtocolError},
      {"length out of range", std::string("\x81\xFF\x80", 3) + std::string(11, '\0'), ECloseCode::kProtocolError},
      {"binary", clientFrame(0x82, "{}"), ECloseCode::kUnsupportedData},
      {"binary fragment", clientFrame(0x02, "{"), ECloseCode::kUnsupportedData},
      {"overlong encoding", textFrame("\"\xC0\xAF\""), ECloseCode::kInvalidPayload},
      {"surrogate", textFrame("\"\xED\xA0\x80\""), ECloseCode::kInvalidPayload},
      {"cut character", clientFrame(0x01, "\"\xC3") + clientFrame(0x80, "\""), ECloseCode::kInvalidPayload},
      {"close with a reason that is not UTF-8", closeFrame(1000, "\xFF"), ECloseCode::kInvalidPayload},
      {"long text", textFrame(std::string(kLongest + 1, ' ')), ECloseCode::kMessageTooBig},
      {"long fragments", clientFrame(0x01, std::string(kLongest, ' ')) + clientFrame(0x80, " "),
       ECloseCode::kMessageTooBig},
      {"header of a huge frame", eightByteLength + "mask", ECloseCode::kMessageTooBig},
      {"too many fragments", fragments(mostFragments + 1), ECloseCode::kMessageTooBig},
      {"as many fragments as a message may have", fragments(mostFragments) + fragments(mostFragments),
       ECloseCode::kNormal},
      {"well formed", clientFrame(0x81, std::string(kLongest, ' ')), ECloseCode::kNormal},
      {"close without a code", clientFrame(0x88, ""), ECloseCode::kNormal},
      {"close with 1001", closeFrame(1001, "bye"), ECloseCode::kNormal},
      {"close with 1014", closeFrame(1014), ECloseCode::kNormal},
      {"close with 3000", closeFrame(3000), ECloseCode::kNormal},
      {"close with 4999", closeFrame(4999), ECloseCode::kNormal},
  };
  for (const auto& [what, bytes, code] : cases)
    EXPECT_EQ(static_cast<int>(closeCodeOf(bytes)), static_cast<int>(code)) << what;
}

}  // namespace
}  // namespace web::ws
