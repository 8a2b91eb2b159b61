/*
 * Collects what the shared logger writes, for tests to look at. One channel is put on the logger
 * for good and passes messages to a target; a capture makes its own collecting channel the target,
 * sets the level, and puts both back when it ends. Captures may nest if the last one made ends
 * first, since each restores what it found.
 */
#include "support/LogCapture.h"

#include <algorithm>
#include <mutex>

#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace support {
namespace {

struct CollectingChannel : Poco::Channel {
  void log(const Poco::Message& message) override {
    const std::lock_guard lock(mutex);
    lines.push_back({static_cast<shared::LogPriority>(message.getPriority()), message.getThread(), message.getText()});
  }

  std::mutex mutex;  // guards lines
  std::vector<CLogCapture::Line> lines;
};

/// The logger's only channel, set before the tests' threads start: setting the logger's channel while others log is a
/// race, so captures change where this one sends the lines instead.
struct SwitchingChannel : Poco::Channel {
  // Starts with the channel the logger had, so outside a capture the lines go where they went
  // before.
  SwitchingChannel() : target(shared::CLog::logger().getChannel()) {}

  void log(const Poco::Message& message) override {
    // Held while the target logs, so once swap returns, no thread is still writing to the old
    // target.
    const std::lock_guard lock(mutex);
    if (target)
      target->log(message);
  }

  Poco::Channel::Ptr swap(Poco::Channel::Ptr next) {
    const std::lock_guard lock(mutex);
    std::swap(target, next);
    // After the exchange this is the former target, which the caller keeps to restore later.
    return next;
  }

  std::mutex mutex;  // guards target
  Poco::Channel::Ptr target;
};

SwitchingChannel& switchingChannel() {
  static Poco::AutoPtr<SwitchingChannel> channel = [] {
    Poco::AutoPtr<SwitchingChannel> made(new SwitchingChannel);
    shared::CLog::logger().setChannel(made);
    return made;
  }();
  return *channel;
}

// Its initialisation makes the call above, which installs the channel before the tests start.
const auto& kSwitchingChannelBeforeMain = switchingChannel();

}  // namespace

struct CLogCapture::State {
  Poco::AutoPtr<CollectingChannel> channel{new CollectingChannel};
  Poco::Channel::Ptr previousChannel;
  // Read when the state is made, which is before the capture's constructor changes the level.
  int previousLevel = shared::CLog::logger().getLevel();
};

CLogCapture::CLogCapture(shared::LogPriority level) : m_state(std::make_unique<State>()) {
  m_state->previousChannel = switchingChannel().swap(m_state->channel);
  shared::CLog::logger().setLevel(static_cast<int>(level));
}

CLogCapture::~CLogCapture() {
  switchingChannel().swap(m_state->previousChannel);
  shared::CLog::logger().setLevel(m_state->previousLevel);
}

std::vector<CLogCapture::Line> CLogCapture::lines() const {
  const std::lock_guard lock(m_state->channel->mutex);
  return m_state->channel->lines;
}

std::vector<std::string> CLogCapture::texts() const {
  std::vector<std::string> texts;
  for (const auto& line : lines())
    texts.push_back(line.text);
  return texts;
}

bool CLogCapture::contains(const std::string& fragment) const {
  const auto all = texts();
  return std::any_of(all.begin(), all.end(), [&](const auto& text) { return text.find(fragment) != text.npos; });
}

}  // namespace support
