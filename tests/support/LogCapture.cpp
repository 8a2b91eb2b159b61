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

}  // namespace

struct CLogCapture::State {
  Poco::AutoPtr<CollectingChannel> channel{new CollectingChannel};
  Poco::Channel::Ptr previousChannel = shared::CLog::logger().getChannel();
  int previousLevel = shared::CLog::logger().getLevel();
};

CLogCapture::CLogCapture(shared::LogPriority level) : m_state(std::make_unique<State>()) {
  shared::CLog::logger().setChannel(m_state->channel);
  shared::CLog::logger().setLevel(static_cast<int>(level));
}

CLogCapture::~CLogCapture() {
  shared::CLog::logger().setChannel(m_state->previousChannel);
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
