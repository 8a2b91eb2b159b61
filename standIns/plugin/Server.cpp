/*
 * Turns the plugin's calls into protocol messages and hands over the server's messages one at a
 * time. The channel's handler only posts what arrives to an inbox, and receive() takes it out on
 * the plugin's own thread, so the plugin's code needs no locks. The configuration is the
 * exception: it is asked for and awaited directly on the channel.
 */
#include "Server.h"

namespace standIn {

namespace {

constexpr int kMessage = 0;
constexpr std::chrono::seconds kPatience{60};

}  // namespace

// Declarations and values share this description, so a keyword is described to the server in the
// same way both times.
void Keyword::describe(toVirelo::Historizable& target) const {
  target.set_name(name);
  target.mutable_capacity()->set_name(capacity);
  target.mutable_capacity()->set_unit(unit);
  target.mutable_capacity()->set_type(dataType);
  target.set_accessmode(accessMode);
  target.set_measure("Absolute");
}

CServer::CServer(const std::string& queueId)
    : m_channel(shared::communication::kPluginProtocol, Channel::ChildEnd{queueId, kPatience}) {
  // The handler uses m_inbox, which is declared before m_channel: it exists before the first
  // message can arrive and is destroyed after the channel.
  m_channel.start("receiver", [this](const toPlugin::msg& message) { m_inbox.postEvent(kMessage, message); });
}

std::optional<toPlugin::msg> CServer::receive(const boost::posix_time::time_duration& timeout) {
  if (m_inbox.waitForEvents(timeout) != kMessage)
    return std::nullopt;
  return m_inbox.getEventData<toPlugin::msg>();
}

shared::CDataContainer CServer::getConfiguration() {
  toVirelo::msg request;
  // The request has no content; this call only marks which kind of message it is.
  request.mutable_configurationrequest();
  const auto answer = m_channel.ask(request, &toPlugin::msg::has_configurationanswer, kPatience);
  return shared::CDataContainer(answer.configurationanswer().configuration());
}

void CServer::declareDevice(const std::string& device, const std::vector<Keyword>& keywords) {
  toVirelo::msg message;
  auto& declaration = *message.mutable_declaredevice();
  declaration.set_device(device);
  declaration.set_type("thermostat");
  declaration.set_model("Imaginary thermostat");
  for (const auto& keyword : keywords)
    keyword.describe(*declaration.add_keywords());
  send(message);
}

void CServer::declareKeywords(const std::string& device, const std::vector<Keyword>& keywords) {
  toVirelo::msg message;
  auto& declaration = *message.mutable_declarekeywords();
  declaration.set_device(device);
  for (const auto& keyword : keywords)
    keyword.describe(*declaration.add_keywords());
  send(message);
}

void CServer::historize(const std::string& device, const std::vector<Keyword>& keywords, const std::string& value) {
  toVirelo::msg message;
  auto& data = *message.mutable_historizedata();
  data.set_device(device);
  // Each keyword gets an entry of its own with the same value: two counters and "7" make two
  // entries in one message.
  for (const auto& keyword : keywords) {
    auto& entry = *data.add_value();
    keyword.describe(*entry.mutable_historizable());
    entry.set_formattedvalue(value);
  }
  send(message);
}

}  // namespace standIn
