#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "plugin_IPC/vireloToPlugin.pb.h"
#include "shared/communication/Channel.h"
#include "shared/event/EventHandler.h"
#include "support/LogCapture.h"
#include "support/plugins/PluginHost.h"

namespace pluginSystem::test {

namespace toPlugin = plugin_IPC::toPlugin;
namespace toVirelo = plugin_IPC::toVirelo;

/// A plugin whose executable is a shell script. `more` are further members of its package.json.
void installScript(const support::CInstallation& installation, const std::string& type, const std::string& script,
                   const std::string& more = {});

/// In the order of their creation.
std::vector<std::string> queueIds(const support::CLogCapture& log);
std::vector<boost::filesystem::path> sharedMemoryOf(const std::vector<std::string>& queueIds);

/// The process that was given this queue id.
pid_t processOf(const std::string& queueId);

/// A running instance whose process only sleeps, while the test speaks for it on its queues.
class CPuppet {
public:
  explicit CPuppet(support::CPluginHost& host);
  ~CPuppet();

  int id() const { return m_id; }
  const std::string& queueId() const { return m_channel.id(); }
  const toPlugin::Init& init() const { return m_init; }

  void send(const toVirelo::msg& message) { m_channel.send(message); }

  /// Sends the alternative that `select` gives, as filled by `fill`.
  template <typename Content, typename Fill>
  void send(Content* (toVirelo::msg::*select)(), const Fill& fill) {
    toVirelo::msg message;
    fill(*(message.*select)());
    send(message);
  }

  template <typename Content, typename Fill>
  toPlugin::msg ask(Content* (toVirelo::msg::*select)(), const Fill& fill) {
    send(select, fill);
    return receive();
  }

  toPlugin::msg receive();

  /// Returns once the server has handled all that was sent; throws if it has sent anything back.
  void settle();

  /// The process ends by that signal.
  void die(int signal);

private:
  using Channel = shared::communication::CChannel<toVirelo::msg, toPlugin::msg>;

  struct Launch {
    pid_t process;
    std::string queueId;
  };
  Launch launch() const;

  support::CPluginHost& m_host;
  const int m_id;
  const Launch m_launch = launch();
  shared::event::CEventHandler m_inbox;
  toPlugin::Init m_init;
  Channel m_channel;
};

}  // namespace pluginSystem::test
