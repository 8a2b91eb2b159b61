/*
 * Turns shell scripts into plugins and gives the tests a hand on the processes that the server
 * starts from them. The log yields the queue ids, and a queue id leads to its shared memory files
 * and its process. A puppet is started through the manager; its script notes its process id and
 * queue id in a file, the test opens the child end of those queues, and the first message taken
 * from them is kept as Init. From then on the test sends and receives in the plugin's place, until
 * the destructor closes the channel and kills the instance.
 */
#include "Children.h"

#include <csignal>
#include <fstream>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "shared/Text.h"
#include "support/Expectations.h"

namespace pluginSystem::test {

namespace fs = boost::filesystem;

void installScript(const support::CInstallation& installation, const std::string& type, const std::string& script,
                   const std::string& more) {
  const auto folder = installation.paths()->pluginsPath() / type;
  support::writeFile(folder / "package.json",
                     R"({"type": ")" + type + R"(", "version": "1.2.3", "author": "me")" + more + "}");
  support::writeFile(folder / type, "#!/bin/sh\n" + script + "\n");
  fs::permissions(folder / type, fs::owner_all);
}

std::vector<std::string> queueIds(const support::CLogCapture& log) {
  const std::string prefix = "Message queue ID : ";
  std::vector<std::string> ids;
  for (const auto& line : log.lines())
    if (shared::startsWith(line.thread, "plugin.IpcAdapter#") && shared::startsWith(line.text, prefix))
      ids.push_back(line.text.substr(prefix.size()));
  return ids;
}

std::vector<fs::path> sharedMemoryOf(const std::vector<std::string>& queueIds) {
  std::vector<fs::path> files;
  for (const auto& id : queueIds)
    for (const auto* direction : {"toPlugin", "toVirelo"})
      if (const fs::path file = "/dev/shm/" + id + ".plugin_IPC." + direction; fs::exists(file))
        files.push_back(file);
  return files;
}

// The arguments in cmdline are separated by null bytes, not line ends, so one getline takes them
// all.
pid_t processOf(const std::string& queueId) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string commandLine;
    std::getline(std::ifstream((entry.path() / "cmdline").string()), commandLine);
    if (commandLine.find(queueId) != std::string::npos)
      return std::stoi(entry.path().filename().string());
  }
  throw std::runtime_error("No process has the queue " + queueId);
}

CPuppet::CPuppet(support::CPluginHost& host)
    : m_host(host),
      m_id(host.addInstance(R"({"port": 7})", "puppet")),
      m_channel(shared::communication::kPluginProtocol, Channel::ChildEnd{m_launch.queueId, std::chrono::seconds(30)}) {
  m_channel.start("puppet", [this](const toPlugin::msg& message) { m_inbox.postEvent(0, message); });
  m_init = receive().init();
}

CPuppet::~CPuppet() {
  m_channel.close();
  m_host.manager()->killInstance(m_id);
}

CPuppet::Launch CPuppet::launch() const {
  // The note gets its final name once it is complete, so whoever sees it can read both words.
  // After exec the sleep keeps the noted process id, which is the one that die signals.
  installScript(m_host, "puppet", R"(echo $$ "$@" > "$0.new" && mv "$0.new" "$0.launch" && exec sleep 300)");
  m_host.manager()->startInstance(m_id);

  const auto note = m_host.paths()->pluginsPath() / "puppet" / "puppet.launch";
  if (!support::eventually([&] { return fs::exists(note); }))
    throw std::runtime_error("The puppet has not started");
  Launch result{};
  std::ifstream(note.string()) >> result.process >> result.queueId;
  fs::remove(note);
  return result;
}

toPlugin::msg CPuppet::receive() {
  if (m_inbox.waitForEvents(boost::posix_time::seconds(30)) != 0)
    throw std::runtime_error("The server has sent nothing");
  return m_inbox.getEventData<toPlugin::msg>();
}

void CPuppet::settle() {
  // Serves as a fence: an answer to an earlier message would be received here in place of the
  // configuration and make this throw.
  const auto answer = ask(&toVirelo::msg::mutable_configurationrequest, [](auto&) {});
  if (!answer.has_configurationanswer())
    throw std::runtime_error("The server has sent message " + std::to_string(answer.OneOf_case()));
}

void CPuppet::die(int signal) {
  m_channel.close();
  ::kill(m_launch.process, signal);
}

}  // namespace pluginSystem::test
