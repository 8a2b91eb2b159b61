/*
 * Translates between plain words and the protobuf messages of the script protocol. toRequest picks
 * the request by the call's name and fills it from the arguments, which CArguments hands out one
 * after the other; toResults turns the answer back into words. Wrong names and wrong numbers of
 * arguments throw std::invalid_argument before a request is returned, and an error inside an
 * answer throws std::runtime_error.
 */
#include "Calls.h"

#include <stdexcept>

namespace standIn {

namespace toScript = script_IPC::toScript;
namespace toVirelo = script_IPC::toVirelo;

namespace {

// Reads the words from left to right, each once. It keeps a reference to them, so they must
// outlive it.
class CArguments {
public:
  explicit CArguments(const Words& words) : m_words(words) {}

  bool isEmpty() const { return m_next == m_words.size(); }

  const std::string& text() {
    if (isEmpty())
      throw std::invalid_argument("an argument is missing");
    return m_words[m_next++];
  }

  int id() {
    const auto& word = text();
    // stoi alone would accept "12abc", " 5" and "-1". Digits too many for an int pass this check
    // and make stoi throw std::out_of_range.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("'" + word + "' is no id");
    return std::stoi(word);
  }

  // Moves on only at a match, so an optional flag can stand before other arguments.
  bool takeIf(const std::string& word) {
    const bool isNext = !isEmpty() && m_words[m_next] == word;
    if (isNext)
      ++m_next;
    return isNext;
  }

  void takeIds(google::protobuf::RepeatedField<int>& ids) {
    while (!isEmpty())
      ids.Add(id());
  }

private:
  const Words& m_words;
  std::size_t m_next = 0;
};

toVirelo::GetInfo::Key infoKey(const std::string& name) {
  toVirelo::GetInfo::Key key{};
  // The enumerators' names begin with k, which the caller leaves out.
  if (!toVirelo::GetInfo::Key_Parse("k" + name, &key))
    throw std::invalid_argument("unknown information '" + name + "'");
  return key;
}

// The ids 3 and 7 give "3 7"; no ids give the empty text.
std::string joined(const google::protobuf::RepeatedField<int>& ids) {
  std::string text;
  for (const int id : ids)
    text += (text.empty() ? "" : " ") + std::to_string(id);
  return text;
}

}  // namespace

toVirelo::msg toRequest(const std::string& call, const Words& arguments) {
  CArguments next(arguments);
  toVirelo::msg request;
  if (call == "getKeywordId") {
    // Each argument is taken in a statement of its own, because the order of taking decides which
    // word goes into which field.
    request.mutable_getkeywordid()->set_devicename(next.text());
    request.mutable_getkeywordid()->set_keywordname(next.text());
  } else if (call == "getKeywordsByCapacity") {
    request.mutable_getkeywordsbycapacity()->set_capacity(next.text());
  } else if (call == "getKeywordName") {
    request.mutable_getkeywordname()->set_keywordid(next.id());
  } else if (call == "getKeywordDeviceName") {
    request.mutable_getkeyworddevicename()->set_keywordid(next.id());
  } else if (call == "getRecipientId") {
    request.mutable_getrecipientid()->set_firstname(next.text());
    request.mutable_getrecipientid()->set_lastname(next.text());
  } else if (call == "getInfo") {
    request.mutable_getinfo()->set_key(infoKey(next.text()));
  } else if (call == "readKeyword") {
    request.mutable_readkeyword()->set_keywordid(next.id());
  } else if (call == "readKeywordDetails") {
    request.mutable_readkeyworddetails()->set_keywordid(next.id());
  } else if (call == "waitForNextAcquisition") {
    request.mutable_waitfornextacquisition()->set_keywordid(next.id());
    // The time-out comes last here, so it can be left out.
    request.mutable_waitfornextacquisition()->set_timeout(next.isEmpty() ? "" : next.text());
  } else if (call == "waitForNextAcquisitions") {
    // The ids take all the remaining words, so the time-out has to come first and must be present,
    // even if empty.
    request.mutable_waitfornextacquisitions()->set_timeout(next.text());
    next.takeIds(*request.mutable_waitfornextacquisitions()->mutable_keywordid());
  } else if (call == "waitForEvent") {
    request.mutable_waitforevent()->set_timeout(next.text());
    // The flag must be tried before the ids, which would refuse it. The words "0:0:5", "minute",
    // "3" and "7" give a time-out of five seconds, the date-time event and two ids.
    request.mutable_waitforevent()->set_receivedatetimeevent(next.takeIf("minute"));
    next.takeIds(*request.mutable_waitforevent()->mutable_keywordid());
  } else if (call == "writeKeyword") {
    request.mutable_writekeyword()->set_keywordid(next.id());
    request.mutable_writekeyword()->set_newstate(next.text());
  } else if (call == "sendNotification") {
    request.mutable_sendnotification()->set_keywordid(next.id());
    request.mutable_sendnotification()->set_recipientid(next.id());
    request.mutable_sendnotification()->set_message(next.text());
  } else {
    throw std::invalid_argument("unknown call '" + call + "'");
  }
  // Catches surplus words, such as a second id after getKeywordName.
  if (!next.isEmpty())
    throw std::invalid_argument("too many arguments");
  return request;
}

Words toResults(const toScript::msg& answer) {
  using std::to_string;
  switch (answer.OneOf_case()) {
    case toScript::msg::kError:
      throw std::runtime_error(answer.error());
    case toScript::msg::kGetKeywordId:
      return {to_string(answer.getkeywordid().id())};
    case toScript::msg::kGetKeywordsByCapacity:
      // The ids share one word, so there is exactly one result even for an empty list.
      return {joined(answer.getkeywordsbycapacity().keywordids())};
    case toScript::msg::kGetKeywordName:
      return {answer.getkeywordname().keywordname()};
    case toScript::msg::kGetKeywordDeviceName:
      return {answer.getkeyworddevicename().devicename()};
    case toScript::msg::kGetRecipientId:
      return {to_string(answer.getrecipientid().id())};
    case toScript::msg::kGetInfo:
      return {answer.getinfo().value()};
    case toScript::msg::kReadKeyword:
      return {answer.readkeyword().value()};
    case toScript::msg::kReadKeywordDetails:
      return {answer.readkeyworddetails().value()};
    case toScript::msg::kWaitForNextAcquisition:
      return {answer.waitfornextacquisition().acquisition()};
    case toScript::msg::kWaitForNextAcquisitions:
      return {to_string(answer.waitfornextacquisitions().keywordid()), answer.waitfornextacquisitions().acquisition()};
    case toScript::msg::kWaitForEvent:
      // The type's name loses its first letter, as infoKey adds one in the other direction. The
      // three results keep their places whatever ended the wait.
      return {toScript::WaitForEvent::EventType_Name(answer.waitforevent().type()).substr(1),
              to_string(answer.waitforevent().keywordid()), answer.waitforevent().acquisition()};
    // Any other answer, including a message with nothing set, gives no words.
    default:
      return {};
  }
}

}  // namespace standIn
