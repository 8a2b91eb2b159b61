/*
 * Runs the text of a script on a thread of its own. The text is split into words once; a line then
 * becomes a call, whose "$" arguments are results that earlier lines named. Calls not handled here
 * go to the server as a request, and the script waits for the answer. A stop sets a flag and
 * closes the channel, so the script ends between two lines or inside a waiting call.
 */
#include "Script.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace standIn {
namespace {

/// It is the server that keeps a call's time-out.
constexpr std::chrono::hours kForEver(24 * 365 * 50);

// A line without words keeps its empty entry, so that index plus one is the line number in an
// error. A "#" starts a comment only where a word would begin: a#b is one word.
std::vector<Words> parse(const std::string& code) {
  std::vector<Words> lines;
  std::istringstream text(code);
  for (std::string line; std::getline(text, line);) {
    auto& words = lines.emplace_back();
    std::istringstream rest(line);
    for (std::string word; (rest >> std::ws).peek() != '#' && rest >> std::quoted(word);)
      words.push_back(word);
  }
  return lines;
}

}  // namespace

CScript::CScript(const std::string& code, const std::string& queueId, Log log, EndFunction onEnd)
    : m_log(std::move(log)), m_channel(shared::communication::kScriptProtocol, Channel::ChildEnd{queueId}) {
  std::filesystem::create_directories(m_log.file.parent_path());
  m_channel.start("script", [](const auto& message) { throw shared::communication::unknownMessage(message); });
  // The thread starts last, once the log's folder and the channel are ready. It sets m_hasEnded
  // before it reports, so an owner that then destroys the script still waits in join() for the
  // report.
  m_thread = std::thread([this, lines = parse(code), report = std::move(onEnd)] {
    const auto error = run(lines);
    printDropped();
    m_channel.close();
    m_hasEnded = true;
    report(error);
  });
}

CScript::~CScript() {
  stop();
  m_thread.join();
}

void CScript::requestStop() {
  if (!m_ignoresStop)
    stop();
}

// Closing the channel fails the call that the script is waiting in.
void CScript::stop() {
  m_isStopping = true;
  m_channel.close();
}

std::string CScript::run(const std::vector<Words>& lines) {
  // With the lines a, loop, b the calls are a, b, b and so on until a stop. Without a loop line
  // this is lines.end(), and the script ends after its last line.
  const auto loop = std::find(lines.begin(), lines.end(), Words{"loop"});
  for (auto line = lines.begin(); line != lines.end() && !m_isStopping;) {
    try {
      if (line != loop)
        execute(*line);
    } catch (const std::exception& error) {
      return m_isStopping ? "" : "line " + std::to_string(line - lines.begin() + 1) + " : " + error.what();
    }
    if (++line == lines.end())
      line = loop;
  }
  return {};
}

// From "x y = name $z", x and y become the result names and name is called with the value of z.
// Results beyond the names are ignored.
void CScript::execute(Words line) {
  Words resultNames;
  if (const auto equals = std::find(line.begin(), line.end(), "="); equals != line.end()) {
    resultNames.assign(line.begin(), equals);
    line.erase(line.begin(), equals + 1);
  }
  if (line.empty())
    return;

  Words arguments;
  for (auto word = line.begin() + 1; word != line.end(); ++word)
    arguments.push_back(valueOf(*word));
  const auto results = call(line.front(), arguments);

  if (resultNames.size() > results.size())
    throw std::invalid_argument("the call has fewer results");
  for (std::size_t index = 0; index < resultNames.size(); ++index)
    m_results[resultNames[index]] = results[index];
}

Words CScript::call(const std::string& name, const Words& arguments) {
  if (name == "ignoreStop") {
    m_ignoresStop = true;
    return {};
  }
  if (name == "print") {
    std::string line;
    for (const auto& word : arguments)
      line += (&word == &arguments.front() ? "" : " ") + word;
    print(line + '\n');
    return {};
  }
  const auto isAnswer = [](const auto&) { return true; };
  return toResults(m_channel.ask(toRequest(name, arguments), isAnswer, kForEver));
}

// The server may empty the log meanwhile, or the user purge it: its size is read each time.
void CScript::print(const std::string& line) {
  std::error_code unknown;
  const auto size = std::filesystem::file_size(m_log.file, unknown);
  // With a maximum of 100 and 90 bytes in the file, a line of 12 is dropped, but a later one of 5
  // is still written. A file without a readable size counts as empty.
  if (m_log.maxSize != 0 && (unknown ? 0 : size) + line.size() > m_log.maxSize) {
    ++m_dropped;
    return;
  }
  printDropped();
  std::ofstream(m_log.file, std::ios::app) << line;
}

void CScript::printDropped() {
  if (m_dropped != 0)
    std::ofstream(m_log.file, std::ios::app)
        << m_dropped << " lines were dropped : the log had reached its share of the size limit\n";
  m_dropped = 0;
}

// Only a "$" at the front of the word refers to a result: "$x" is looked up as x, "a$x" stays as
// it is.
std::string CScript::valueOf(const std::string& word) const {
  if (word.empty() || word.front() != '$')
    return word;
  const auto result = m_results.find(word.substr(1));
  if (result == m_results.end())
    throw std::invalid_argument("unknown result " + word);
  return result->second;
}

}  // namespace standIn
