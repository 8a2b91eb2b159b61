#include "shared/Log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <utility>

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <boost/make_shared.hpp>

namespace shared {
namespace {

std::atomic<CLog::SourceRule> sourceRule{nullptr};

}  // namespace

namespace logInternal {

class CLogStreamEnhanced final : public ILogStream {
public:
  CLogStreamEnhanced(Poco::Logger& logger, LogPriority priority) : m_logger(logger), m_priority(priority) {}

  ~CLogStreamEnhanced() override {
    const auto priority = static_cast<Poco::Message::Priority>(m_priority);
    if (!m_logger.is(priority))
      return;
    if (const auto rule = sourceRule.load(); rule && !CLogSource::current().empty() && !rule(CLogSource::current()))
      return;
    try {
      Poco::Message message;
      message.setText(m_text.str());
      message.setPriority(priority);
      message.setThread(CLog::getCurrentThreadName());
      m_logger.log(message);
    } catch (const std::exception&) {
      // A full disk costs the line, not the process, and there is nowhere left to report it.
    }
  }

  std::ostream& fatal() override { return at(LogPriority::fatal); }
  std::ostream& critical() override { return at(LogPriority::critical); }
  std::ostream& error() override { return at(LogPriority::error); }
  std::ostream& warning() override { return at(LogPriority::warning); }
  std::ostream& notice() override { return at(LogPriority::notice); }
  std::ostream& information() override { return at(LogPriority::information); }
  std::ostream& debug() override { return at(LogPriority::debug); }
  std::ostream& trace() override { return at(LogPriority::trace); }

private:
  std::ostream& at(LogPriority priority) {
    m_priority = priority;
    return m_text;
  }

  Poco::Logger& m_logger;
  LogPriority m_priority;
  std::ostringstream m_text;
};

}  // namespace logInternal

namespace {

constexpr std::size_t kSystemThreadNameLength = 15;

// Not a thread_local string: that would be gone when the destructors of other thread-local and static objects log.
template <typename Value>
Value& threadValue() {
  static const auto key = [] {
    pthread_key_t created{};
    pthread_key_create(&created, [](void* value) { delete static_cast<Value*>(value); });
    return created;
  }();
  auto* value = static_cast<Value*>(pthread_getspecific(key));
  if (!value) {
    value = std::make_unique<Value>().release();
    pthread_setspecific(key, value);
  }
  return *value;
}

struct ThreadName : std::string {};
struct ThreadSource : std::string {};

std::string& threadName() {
  return threadValue<ThreadName>();
}

std::string& threadSource() {
  return threadValue<ThreadSource>();
}

}  // namespace

boost::shared_ptr<logInternal::ILogStream> CLog::logStream() {
  return boost::make_shared<logInternal::CLogStreamEnhanced>(logger(), LogPriority::information);
}

Poco::Logger& CLog::logger() {
  // The reference of our own keeps the logger valid after POCO has emptied its registry.
  static Poco::Logger::Ptr logger(&Poco::Logger::get("VireloLogger"), true);
  return *logger;
}

bool CLog::isEnabled(LogPriority priority) {
  return logger().is(static_cast<int>(priority));
}

void CLog::setThreadName(const std::string& name) {
  auto& current = threadName();
  if (current == name)  // some threads name themselves again before each job
    return;
  current = name;
  // The system keeps 15 bytes of it, for top -H, ps -L and debuggers. The main thread's name is the process's, which
  // tools look the server up by, so it keeps the executable's.
  if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid)))
    pthread_setname_np(pthread_self(), name.substr(0, kSystemThreadNameLength).c_str());
}

const std::string& CLog::getCurrentThreadName() {
  return threadName();
}

void CLog::setSourceRule(SourceRule rule) {
  sourceRule = rule;
}

CLogSource::CLogSource(std::string source) : m_previous(std::exchange(threadSource(), std::move(source))) {}

CLogSource::~CLogSource() {
  threadSource() = std::move(m_previous);
}

const std::string& CLogSource::current() {
  return threadSource();
}

}  // namespace shared
