// An interpreter is a program that the server starts with one argument, the id of their message queues. It keeps each
// rule's script in the folder that the server names, runs scripts when told to, and reports the end of every one.

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>

#include "Script.h"
#include "interpreter_IPC/interpreterToVirelo.pb.h"
#include "interpreter_IPC/vireloToInterpreter.pb.h"
#include "shared/process/VireloSubModuleLogConfiguration.h"

namespace standIn {
namespace {

namespace fs = std::filesystem;
namespace toInterpreter = interpreter_IPC::toInterpreter;
namespace toVirelo = interpreter_IPC::toVirelo;

constexpr auto kScriptFile = "script.txt";

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("Unable to read " + path.string());
  return {std::istreambuf_iterator<char>(file), {}};
}

class CInterpreter {
public:
  explicit CInterpreter(const std::string& queueId)
      : m_channel(shared::communication::kInterpreterProtocol, Channel::ChildEnd{queueId}) {}

  /// Messages are handled on the channel's thread; this one only waits for the end.
  void run() {
    const auto serverProcess = ::getppid();
    const auto stopRequested = m_stopRequest.get_future();
    m_channel.start("receiver", [this](const toInterpreter::msg& message) { handle(message); });

    // A server that was killed sends no stop request.
    while (stopRequested.wait_for(std::chrono::seconds(1)) == std::future_status::timeout &&
           ::getppid() == serverProcess) {
    }
    m_channel.close();
    m_scripts.clear();
  }

private:
  using Channel = shared::communication::CChannel<toVirelo::msg, toInterpreter::msg>;

  void handle(const toInterpreter::msg& message) {
    switch (message.OneOf_case()) {
      case toInterpreter::msg::kInit:
        return initialise(message.init());
      case toInterpreter::msg::kAvalaibleRequest:
        return answerAvailability();
      case toInterpreter::msg::kLoadScriptContentRequest:
        return load(message.loadscriptcontentrequest().scriptpath());
      case toInterpreter::msg::kSaveScriptContentRequest:
        return save(message.savescriptcontentrequest());
      case toInterpreter::msg::kStartScript:
        return start(message.startscript());
      case toInterpreter::msg::kStopScript:
        return stop(message.stopscript().scriptinstanceid());
      case toInterpreter::msg::kPurgeScriptLog:
        fs::remove(message.purgescriptlog().scriptlogpath());
        return;
      case toInterpreter::msg::kSystem:
        m_scripts.clear();
        return m_stopRequest.set_value();
      default:
        throw shared::communication::unknownMessage(message);
    }
  }

  void initialise(const toInterpreter::Init& init) {
    shared::process::CVireloSubModuleLogConfiguration().configure(init.loglevel(), init.logfile(), init.logmaxsize());
    m_templateFile = fs::path(init.interpreterinformation().path()) / "template.txt";
  }

  /// An interpreter says no when something that it needs is missing from the machine.
  void answerAvailability() {
    toVirelo::msg answer;
    answer.mutable_avalaibleanswer()->set_avalaible(fs::exists(m_templateFile));
    m_channel.send(answer);
  }

  void load(const fs::path& folder) {
    toVirelo::msg answer;
    try {
      answer.mutable_loadscriptcontentanswer()->set_content(
          readFile(folder.empty() ? m_templateFile : folder / kScriptFile));
      m_channel.send(answer);
    } catch (const std::exception& error) {
      answer.Clear();
      answer.mutable_loadscriptcontentanswer()->set_error(error.what());
      m_channel.send(answer);
    }
  }

  /// The answer means success: a failure can be told only by giving none.
  void save(const toInterpreter::SaveScriptContentRequest& request) {
    std::ofstream file;
    file.exceptions(std::ios::failbit | std::ios::badbit);
    file.open(fs::path(request.scriptpath()) / kScriptFile, std::ios::binary);
    file << request.content();
    file.close();

    toVirelo::msg answer;
    answer.mutable_savescriptcontentanswer();
    m_channel.send(answer);
  }

  void start(const toInterpreter::StartScript& request) {
    for (auto script = m_scripts.begin(); script != m_scripts.end();)
      script = script->second->hasEnded() ? m_scripts.erase(script) : std::next(script);

    const int id = request.scriptinstanceid();
    const auto onEnd = [this, id](const std::string& error) { reportEnd(id, error); };
    try {
      const auto code = readFile(fs::path(request.scriptpath()) / kScriptFile);
      m_scripts[id] = std::make_unique<CScript>(
          code, request.scriptapiid(), CScript::Log{request.scriptlogpath(), request.scriptlogmaxsize()}, onEnd);
    } catch (const std::exception& error) {
      onEnd(error.what());
    }
  }

  void stop(int id) {
    if (const auto script = m_scripts.find(id); script != m_scripts.end())
      script->second->requestStop();
  }

  void reportEnd(int id, const std::string& error) {
    toVirelo::msg report;
    report.mutable_notifiyscriptstopped()->set_scriptinstanceid(id);
    report.mutable_notifiyscriptstopped()->set_error(error);
    try {
      m_channel.send(report);
    } catch (const std::exception& failure) {
      VIRELO_LOG(error) << "Unable to report the end of script #" << id << " : " << failure.what();
    }
  }

  fs::path m_templateFile;
  std::promise<void> m_stopRequest;
  std::map<int, std::unique_ptr<CScript>> m_scripts;
  Channel m_channel;
};

}  // namespace
}  // namespace standIn

int main(int argc, char* argv[]) {
  std::signal(SIGINT, SIG_IGN);  // Ctrl-C reaches the server too, which stops its children in good order
  try {
    if (argc != 2)
      throw std::invalid_argument("This is a script interpreter: the server starts it");
    standIn::CInterpreter(argv[1]).run();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
