/*
 * Turns each request of a rule's script into a call on the script API and sends back the answer.
 * The channel hands a request to processMessage, which finds its row in kHandlers; that row's
 * function reads its part of the request, calls the API and fills the same part of the answer. An
 * exception becomes an error answer, except CStopped, which ends the request without one. The
 * destructor and send share m_isEnding, so that a send that fails during the shutdown is not taken
 * for an error.
 */
#include "server/automation/script/IpcAdapter.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "shared/NamedThread.h"
#include "shared/Text.h"

namespace automation::script {
namespace {

using Api = shared::script::vScriptApi::IVScriptApi;
using Request = script_IPC::toVirelo::msg;
using Answer = script_IPC::toScript::msg;

std::vector<int> toVector(const google::protobuf::RepeatedField<int>& ids) {
  return {ids.begin(), ids.end()};
}

void processGetKeywordId(Api& api, const Request& request, Answer& answer) {
  const auto& names = request.getkeywordid();
  answer.mutable_getkeywordid()->set_id(api.getKeywordId(names.devicename(), names.keywordname()));
}

void processGetRecipientId(Api& api, const Request& request, Answer& answer) {
  const auto& names = request.getrecipientid();
  answer.mutable_getrecipientid()->set_id(api.getRecipientId(names.firstname(), names.lastname()));
}

void processReadKeyword(Api& api, const Request& request, Answer& answer) {
  answer.mutable_readkeyword()->set_value(api.readKeyword(request.readkeyword().keywordid()));
}

void processWaitForNextAcquisition(Api& api, const Request& request, Answer& answer) {
  const auto& wait = request.waitfornextacquisition();
  const auto value = api.waitForNextAcquisition(wait.keywordid(), wait.timeout());
  answer.mutable_waitfornextacquisition()->set_acquisition(value);
}

void processWaitForNextAcquisitions(Api& api, const Request& request, Answer& answer) {
  const auto& wait = request.waitfornextacquisitions();
  // With CVScriptApiImplementation a timeout comes back as -1 and an empty text. Both go into a
  // normal answer, so the script has to tell a timeout by the id.
  const auto [keywordId, value] = api.waitForNextAcquisitions(toVector(wait.keywordid()), wait.timeout());
  auto& result = *answer.mutable_waitfornextacquisitions();
  result.set_keywordid(keywordId);
  result.set_acquisition(value);
}

void processWaitForEvent(Api& api, const Request& request, Answer& answer) {
  const auto& wait = request.waitforevent();
  const auto event = api.waitForEvent(toVector(wait.keywordid()), wait.receivedatetimeevent(), wait.timeout());
  auto& result = *answer.mutable_waitforevent();
  // The cast keeps the number, so both enums must give the same event the same number. A value
  // reordered on one side would still compile, and tell the script of the wrong event.
  result.set_type(static_cast<script_IPC::toScript::WaitForEvent::EventType>(event.type));
  result.set_keywordid(event.keywordId);
  result.set_acquisition(event.value);
}

void processWriteKeyword(Api& api, const Request& request, Answer& answer) {
  api.writeKeyword(request.writekeyword().keywordid(), request.writekeyword().newstate());
  // There is no value to return, but touching the sub-message marks it as present, which tells the
  // script what this answers.
  answer.mutable_writekeyword();
}

void processSendNotification(Api& api, const Request& request, Answer& answer) {
  const auto& notification = request.sendnotification();
  api.sendNotification(notification.keywordid(), notification.recipientid(), notification.message());
  answer.mutable_sendnotification();
}

void processGetInfo(Api& api, const Request& request, Answer& answer) {
  const int key = request.getinfo().key();
  // Checked before the cast below, since a cast also takes numbers that have no enumerator. The
  // cast in turn relies on EInfoKey having the same numbers as the protocol's keys.
  if (!script_IPC::toVirelo::GetInfo::Key_IsValid(key))
    throw shared::exception::CInvalidParameter(shared::concat("GetInfo key ", key));
  answer.mutable_getinfo()->set_value(api.getInfo(static_cast<shared::script::vScriptApi::EInfoKey>(key)));
}

void processGetKeywordsByCapacity(Api& api, const Request& request, Answer& answer) {
  const auto ids = api.getKeywordsByCapacity(request.getkeywordsbycapacity().capacity());
  answer.mutable_getkeywordsbycapacity()->mutable_keywordids()->Add(ids.begin(), ids.end());
}

void processGetKeywordName(Api& api, const Request& request, Answer& answer) {
  answer.mutable_getkeywordname()->set_keywordname(api.getKeywordName(request.getkeywordname().keywordid()));
}

void processGetKeywordDeviceName(Api& api, const Request& request, Answer& answer) {
  const auto name = api.getKeywordDeviceName(request.getkeyworddevicename().keywordid());
  answer.mutable_getkeyworddevicename()->set_devicename(name);
}

void processReadKeywordDetails(Api& api, const Request& request, Answer& answer) {
  answer.mutable_readkeyworddetails()->set_value(api.readKeywordDetails(request.readkeyworddetails().keywordid()));
}

// Ties a kind of request to the function that carries it out. The name serves only the console
// line about a failure.
struct Handler {
  Request::OneOfCase kind;
  const char* name;
  void (*process)(Api&, const Request&, Answer&);
};

// A new kind of request needs a function above and a row here, or handlerOf throws for it. The
// search goes by kind, so the order of the rows has no meaning.
constexpr Handler kHandlers[] = {
    {Request::kGetKeywordId, "processGetKeywordId", processGetKeywordId},
    {Request::kGetRecipientId, "processGetRecipientId", processGetRecipientId},
    {Request::kReadKeyword, "processReadKeyword", processReadKeyword},
    {Request::kWaitForNextAcquisition, "processWaitForNextAcquisition", processWaitForNextAcquisition},
    {Request::kWaitForNextAcquisitions, "processWaitForNextAcquisitions", processWaitForNextAcquisitions},
    {Request::kWaitForEvent, "WaitForEvent", processWaitForEvent},
    {Request::kWriteKeyword, "processWriteKeyword", processWriteKeyword},
    {Request::kSendNotification, "processSendNotification", processSendNotification},
    {Request::kGetInfo, "processGetInfo", processGetInfo},
    {Request::kGetKeywordsByCapacity, "processGetKeywordsByCapacity", processGetKeywordsByCapacity},
    {Request::kGetKeywordName, "processGetKeywordName", processGetKeywordName},
    {Request::kGetKeywordDeviceName, "processGetKeywordDeviceName", processGetKeywordDeviceName},
    {Request::kReadKeywordDetails, "processReadKeywordDetails", processReadKeywordDetails},
};

// A message in which no kind is set matches no row either, and throws like an unknown one.
const Handler& handlerOf(const Request& request) {
  const auto handler = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                    [&](const Handler& candidate) { return candidate.kind == request.OneOf_case(); });
  if (handler == std::end(kHandlers))
    throw std::invalid_argument(shared::concat("message : unknown message type ", request.OneOf_case()));
  return *handler;
}

}  // namespace

// The channel starts in the body, when all members are in place, because its thread may call
// processMessage at once. The callback holds a bare pointer to this object, so the channel must be
// closed before the object goes. For rule 12 the log source is "rule #12".
CIpcAdapter::CIpcAdapter(boost::shared_ptr<Api> api, int ruleId)
    : m_api(std::move(api)), m_channel(shared::communication::kScriptProtocol, /*peerName*/ "") {
  m_channel.start("automation.script.IpcAdapter#" + std::to_string(ruleId),
                  [this, source = "rule #" + std::to_string(ruleId)](const Request& request) {
                    const shared::CLogSource from(source);
                    processMessage(request);
                  });
}

// The order matters. The flag comes first, so that a send that fails from here on is ignored. The
// interrupt then wakes a request that sits in a wait, which could otherwise hold up the drain for
// as long as its timeout, or for ever without one. A wait that is still queued throws CStopped as
// it begins, so it can't block the drain either.
CIpcAdapter::~CIpcAdapter() {
  m_isEnding = true;
  m_api->interruptWaits();
  m_channel.drainAndClose();
}

void CIpcAdapter::processMessage(const Request& request) {
  // Looked up outside the try block, so an unknown kind gets no error answer: the exception goes
  // on to the channel.
  const auto& handler = handlerOf(request);
  Answer answer;
  try {
    handler.process(*m_api, request, answer);
    // When this send throws, the last handler below catches it and tries once more, with an error
    // answer.
    send(answer);
  } catch (const shared::CStopped&) {
    // The rule has ended, and nobody waits for the answer.
  } catch (const std::exception& error) {
    answer.set_error(shared::exception::describe(error));
    std::cout << shared::concat("Error processing ", handler.name, " request : ", answer.error(), '\n') << std::flush;
    send(answer);
  }
}

// A script that is stopped in mid-request is gone before its answer, which is no error.
void CIpcAdapter::send(const Answer& answer) {
  try {
    m_channel.send(answer);
  } catch (const std::exception&) {
    // Atomic, as the destructor sets it on one thread while the channel's thread reads it here.
    if (!m_isEnding)
      throw;
  }
}

}  // namespace automation::script
