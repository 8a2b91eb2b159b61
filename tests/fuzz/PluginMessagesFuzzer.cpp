// The bytes that a plugin puts on its queue: parts with their small headers, reassembled, parsed and carried out by
// the real plugin API of an instance, on a fresh database.
//
// The input is a list of parts, each one a little-endian 16-bit length and that many bytes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Poco/Logger.h>
#include <boost/make_shared.hpp>
#include <boost/shared_array.hpp>
#include <google/protobuf/stubs/logging.h>

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "plugin_IPC/vireloToPlugin.pb.h"
#include "server/database/IPluginRequester.h"
#include "server/database/IRecipientRequester.h"
#include "server/pluginSystem/Information.h"
#include "server/pluginSystem/InstanceStateHandler.h"
#include "server/pluginSystem/MessageDispatch.h"
#include "server/pluginSystem/Qualifiers.h"
#include "server/pluginSystem/VPluginApiImplementation.h"
#include "shared/communication/MessageQueue.h"
#include "shared/communication/SmallHeaderMessageAssembler.h"
#include "shared/exception/Exception.h"
#include "support/plugins/PluginHost.h"

namespace {

using shared::communication::CMessageQueue;

/// An instance of the stand-in plugin, without its process.
class CInstanceApi {
public:
  CInstanceApi() {
    const auto instance = m_host.provider()->getPluginRequester()->getInstance(m_host.addInstance());
    const auto information =
        boost::make_shared<pluginSystem::CInformation>(m_host.paths()->pluginsPath() / "thermostat");
    const auto qualifier = boost::make_shared<pluginSystem::CDummyQualifier>();
    const auto states = boost::make_shared<pluginSystem::CInstanceStateHandler>(
        *instance, information, qualifier, m_host.provider()->getPluginEventLoggerRequester(), *m_host.layer(), [] {});
    m_api = boost::make_shared<pluginSystem::CVPluginApiImplementation>(
        information, instance, m_host.folder() / "data", states, m_host.provider()->getRecipientRequester(),
        *m_host.layer(), m_host.location());
  }

  shared::plugin::vPluginApi::IVPluginApi& api() { return *m_api; }

private:
  support::CPluginHost m_host;
  boost::shared_ptr<pluginSystem::CVPluginApiImplementation> m_api;
};

void carryOut(const std::string& bytes, shared::plugin::vPluginApi::IVPluginApi& api) {
  plugin_IPC::toVirelo::msg message;
  if (!message.ParseFromString(bytes))
    return;
  try {
    const auto answer = pluginSystem::dispatch(message, api);
    std::string written;
    answer.SerializeToString(&written);
  } catch (const std::exception&) {
    // The adapter logs it and reads the next message.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Poco::Logger::root().setLevel(Poco::Message::PRIO_FATAL);
  // Text fields that are not UTF-8 fail the parse, which says so each time.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CInstanceApi instance;
  Poco::Logger::root().setLevel(Poco::Message::PRIO_FATAL);

  shared::communication::SmallHeaderMessageAssembler assembler(CMessageQueue::kMessageSize);
  while (size >= 2) {
    const std::size_t announced = data[0] | data[1] << 8U;
    const auto length = std::min({announced, size - 2, CMessageQueue::kMessageSize});
    // The receiving end hands over a copy of the part, as the queue does.
    boost::shared_array<unsigned char> part(new unsigned char[length]);
    std::copy_n(data + 2, length, part.get());
    data += 2 + length;
    size -= 2 + length;

    assembler.appendPart(part, length);
    if (assembler.isCompleted()) {
      const auto message = assembler.message();
      carryOut(std::string(reinterpret_cast<const char*>(message.get()), assembler.messageSize()), instance.api());
    }
  }
  return 0;
}
