#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "plugin_IPC/vireloToPlugin.pb.h"
#include "shared/DataContainer.h"
#include "shared/communication/Channel.h"
#include "shared/event/EventHandler.h"

namespace standIn {

namespace toPlugin = plugin_IPC::toPlugin;
namespace toVirelo = plugin_IPC::toVirelo;

struct Keyword {
  std::string name;
  std::string capacity;
  std::string unit;
  std::string dataType;
  std::string accessMode;

  void describe(toVirelo::Historizable& target) const;
};

/// The server, as a plugin sees it through its two queues. It is for one thread, and throws when the server does not
/// take a message or does not answer.
class CServer {
public:
  explicit CServer(const std::string& queueId);

  const std::string& queueId() const { return m_channel.id(); }

  /// Nothing when no message comes in time.
  std::optional<toPlugin::msg> receive(const boost::posix_time::time_duration& timeout);
  void send(const toVirelo::msg& message) { m_channel.send(message); }
  void hangUp() { m_channel.close(); }

  shared::CDataContainer getConfiguration();

  /// Both leave alone what exists, so they can be repeated at every start.
  void declareDevice(const std::string& device, const std::vector<Keyword>& keywords);
  void declareKeywords(const std::string& device, const std::vector<Keyword>& keywords);

  /// Gives each of the keywords this value, in one message.
  void historize(const std::string& device, const std::vector<Keyword>& keywords, const std::string& value);

private:
  using Channel = shared::communication::CChannel<toVirelo::msg, toPlugin::msg>;

  shared::event::CEventHandler m_inbox;
  Channel m_channel;
};

}  // namespace standIn
