/*
 * Reads both outputs of a child on one thread, cuts the bytes into lines and passes them to the
 * logger. The constructor makes the pipes, the child must be forked while their far ends are open,
 * and start() then closes those ends here and begins to read. The thread polls both pipes and an
 * eventfd that wakes it when finish() ends it, after which it drains what is left. Error lines are
 * also gathered in m_errors, under m_mutex, for lastErrors().
 */
#include "shared/process/OutputReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace shared::process {
namespace {

constexpr std::size_t kLongestLine = 1023;
constexpr std::size_t kKeptErrors = 64 * 1024;

int checked(int result) {
  if (result < 0)
    throw std::runtime_error("Unable to start process, Cannot create file");
  return result;
}

}  // namespace

COutputReader::Stream::Stream(std::function<void(const std::string&)> lineHandler) : onLine(std::move(lineHandler)) {
  std::array<int, 2> ends{};
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; the child
  // gets its end as a standard stream, through dup2.
  checked(::pipe2(ends.data(), O_CLOEXEC));
  ownEnd = CFileDescriptor(ends[0]);
  childEnd = CFileDescriptor(ends[1]);
}

std::size_t COutputReader::Stream::readSome() {
  std::array<char, 4096> buffer;
  const auto count = TEMP_FAILURE_RETRY(::read(ownEnd.get(), buffer.data(), buffer.size()));
  // Zero is the end of the stream and a negative count an error; closing the pipe in both cases
  // lets the loop in run() end.
  if (count <= 0) {
    ownEnd.close();
    return 0;
  }

  for (const char character : std::string_view(buffer.data(), count)) {
    // A full line is passed before the next character is added: of 1024 characters without a
    // newline, 1023 go out and the last begins a new line. After exactly 1023, a newline passes
    // the line once, with no empty one behind it.
    if (character == '\n' || line.size() == kLongestLine)
      passLine();
    if (character != '\n')
      line += character;
  }
  return count;
}

void COutputReader::Stream::readRest() {
  // Measured once, so that a process that keeps writing can't prolong the loop. With 5000 bytes
  // waiting, the reads take 4096 and 904; if more arrives in between, the second takes more and
  // the count, being signed, drops below zero.
  int waiting = 0;
  if (ownEnd.isOpen() && ::ioctl(ownEnd.get(), FIONREAD, &waiting) == 0) {
    while (waiting > 0 && ownEnd.isOpen())
      waiting -= static_cast<int>(readSome());
  }
  ownEnd.close();
  // The last line may have come without a newline.
  if (!line.empty())
    passLine();
}

void COutputReader::Stream::passLine() {
  onLine(line);
  line.clear();
}

COutputReader::COutputReader(boost::shared_ptr<IExternalProcessLogger> logger)
    : m_logger(std::move(logger)),
      m_output([this](const std::string& line) { m_logger->information(line); }),
      m_error([this](const std::string& line) { onErrorLine(line); }),
      m_finishRequest(checked(::eventfd(0, EFD_CLOEXEC))) {}

COutputReader::~COutputReader() {
  finish();
}

void COutputReader::start() {
  // While this process holds a writing end, the pipes never report the end of the stream.
  m_output.childEnd.close();
  m_error.childEnd.close();
  // The logger names the thread after the child as it begins.
  m_thread.emplace(
      "Output reader", [this](const CStopRequest&) { run(); }, [this] { ::eventfd_write(m_finishRequest.get(), 1); });
}

void COutputReader::finish() {
  m_thread.reset();
}

std::string COutputReader::lastErrors() const {
  const std::lock_guard lock(m_mutex);
  // Keeps the tail: of 70000 characters, it skips the first 4464 and returns 65536.
  return m_errors.substr(m_errors.size() - std::min(m_errors.size(), kKeptErrors));
}

void COutputReader::run() {
  m_logger->init();
  m_logger->information("#### START ####");

  while (m_output.ownEnd.isOpen() || m_error.ownEnd.isOpen()) {
    // Rebuilt on each round, since readSome() may have closed a pipe.
    std::array<pollfd, 3> watched{
        {{m_output.ownEnd.get(), POLLIN, 0}, {m_error.ownEnd.get(), POLLIN, 0}, {m_finishRequest.get(), POLLIN, 0}}};
    const auto& [output, error, finishRequest] = watched;
    if (TEMP_FAILURE_RETRY(::poll(watched.data(), watched.size(), -1)) < 0 || finishRequest.revents)
      break;
    // Any event counts, not just POLLIN: a hang-up may come alone, and the read that follows then
    // finds the end and closes the pipe.
    if (output.revents)
      m_output.readSome();
    if (error.revents)
      m_error.readSome();
  }
  m_output.readRest();
  m_error.readRest();
}

void COutputReader::onErrorLine(const std::string& line) {
  {
    // Released before the logger is called, so that a slow logger doesn't hold up lastErrors().
    const std::lock_guard lock(m_mutex);
    m_errors += line;
    if (m_errors.size() > 2 * kKeptErrors)  // so that trimming is rare
      m_errors.erase(0, m_errors.size() - kKeptErrors);
  }
  m_logger->error(line);
}

}  // namespace shared::process
