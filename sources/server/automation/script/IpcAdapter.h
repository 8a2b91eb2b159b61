#pragma once

#include <atomic>
#include <string>

#include <boost/shared_ptr.hpp>

#include "script_IPC/scriptToVirelo.pb.h"
#include "script_IPC/vireloToScript.pb.h"
#include "shared/communication/Channel.h"
#include "shared/script/vScriptApi/IVScriptApi.h"

namespace automation::script {

/// The server's end of the script protocol for one rule. Its thread answers the script's requests one by one, and so
/// is the one that waits when the script does.
class CIpcAdapter {
public:
  CIpcAdapter(boost::shared_ptr<shared::script::vScriptApi::IVScriptApi> api, int ruleId);
  /// Ends a wait without an answer, but still carries out the other requests that the script has sent.
  ~CIpcAdapter();

  const std::string& id() const { return m_channel.id(); }

private:
  void processMessage(const script_IPC::toVirelo::msg& request);
  void send(const script_IPC::toScript::msg& answer);

  const boost::shared_ptr<shared::script::vScriptApi::IVScriptApi> m_api;
  std::atomic<bool> m_isEnding = false;
  shared::communication::CChannel<script_IPC::toScript::msg, script_IPC::toVirelo::msg> m_channel;
};

}  // namespace automation::script
