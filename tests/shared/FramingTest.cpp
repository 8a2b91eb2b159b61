#include <fcntl.h>
#include <sys/mman.h>

#include <gmock/gmock.h>

#include "shared/FileDescriptor.h"
#include "shared/Random.h"
#include "shared/communication/MessageQueueRemover.h"
#include "shared/communication/SmallHeaderMessageAssembler.h"
#include "shared/communication/SmallHeaderMessageCutter.h"
#include "support/LogCapture.h"

namespace shared::communication {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using Texts = std::vector<std::string>;

constexpr std::size_t kQueueMessageSize = 5;

boost::shared_array<unsigned char> arrayOf(const std::string& text) {
  boost::shared_array<unsigned char> bytes(new unsigned char[text.size()]);
  std::copy(text.begin(), text.end(), bytes.get());
  return bytes;
}

std::string part(int index, int count, const std::string& payload) {
  return std::string{static_cast<char>(index), static_cast<char>(count)} + payload;
}

Texts cut(const std::string& message) {
  const auto parts = SmallHeaderMessageCutter(kQueueMessageSize, 255).cut(arrayOf(message), message.size());
  if (!parts)
    return {"<null>"};
  Texts texts;
  for (const auto& one : *parts)
    texts.emplace_back(one->formattedMessage(), one->formattedMessage() + one->formattedSize());
  return texts;
}

/// The messages that a receive loop would handle.
Texts assemble(const Texts& parts) {
  SmallHeaderMessageAssembler assembler(kQueueMessageSize);
  Texts messages;
  for (const auto& one : parts) {
    assembler.appendPart(arrayOf(one), one.size());
    if (assembler.isCompleted())
      messages.emplace_back(assembler.message().get(), assembler.message().get() + assembler.messageSize());
  }
  return messages;
}

TEST(Framing, CutsAtThePayloadSizeUpToTheLargestMessage) {
  support::CLogCapture log;
  EXPECT_THAT(cut(""), ElementsAre());
  EXPECT_THAT(cut("abc"), ElementsAre("\0\1abc"s));
  EXPECT_THAT(cut("abcd"), ElementsAre("\0\2abc"s, "\1\2d"));

  std::string largest;
  while (largest.size() < 255 * 3)
    largest += static_cast<char>(largest.size());
  EXPECT_THAT(assemble(cut(largest)), ElementsAre(largest));
  EXPECT_THAT(cut(largest + 'x'), ElementsAre("<null>"));
  EXPECT_THAT(log.texts(), ElementsAre("CIpcAdapter::send : message is too big (766 bytes) ==> ignored"));
}

TEST(Framing, DropsAndLogsWhatIsMalformedThenRecovers) {
  const std::pair<Texts, const char*> cases[] = {
      {{part(0, 1, "")}, "empty or bad formatted"},
      {{""}, "empty or bad formatted"},
      {{part(3, 4, "a")}, "too big"},
      {{part(0, 0, "a")}, "too big"},
      {{part(0, 1, "abcd")}, "too big"},
      {{part(0, 2, "abc"), part(1, 2, "defg")}, "too big"},
      {{part(0, 3, "abc"), part(2, 3, "g"), part(1, 3, "def"), part(2, 3, "g")}, "part 1 of 3 is missing"},
      {{part(0, 3, "abc"), part(1, 2, "d")}, "part 1 of 3 is missing"},
      {{part(0, 2, "abc")}, "part 1 of 2 is missing"},
  };
  for (auto [parts, complaint] : cases) {
    support::CLogCapture log;
    parts.insert(parts.begin(), part(0, 1, "1"));
    parts.insert(parts.end(), {part(0, 2, "nex"), part(1, 2, "t")});

    EXPECT_THAT(assemble(parts), ElementsAre("1", "next")) << testing::PrintToString(parts);
    EXPECT_TRUE(log.contains(complaint)) << testing::PrintToString(parts);
  }
}

TEST(Framing, TheRemoverUnlinksAQueueBeforeAndAfterItsUse) {
  const auto name = "test." + CRandom::generateUUID();
  const auto opens = [&](int flags) { return CFileDescriptor(::shm_open(("/" + name).c_str(), flags, 0600)).isOpen(); };
  ASSERT_TRUE(opens(O_RDWR | O_CREAT));
  {
    const CMessageQueueRemover remover(name);
    EXPECT_TRUE(opens(O_RDWR | O_CREAT | O_EXCL));
  }
  EXPECT_FALSE(opens(O_RDWR));
}

}  // namespace
}  // namespace shared::communication
