#include "server/web/rest/Answer.h"

#include "shared/exception/Exception.h"

namespace web::rest {

bool startsAsSuccess(std::string_view text) {
  constexpr std::string_view kSuccess = R"({"result":true)";
  return text.substr(0, kSuccess.size()) == kSuccess;
}

bool CAnswerInPieces::appendNext(std::string& text) {
  return appendNextTo(text);
}

bool CAnswerInPieces::appendNextTo(std::string& text) const {
  if (!m_first.empty()) {
    text.append(m_first);
    std::string().swap(m_first);
    return static_cast<bool>(m_next);
  }
  if (m_next && !m_next(text))
    m_next = nullptr;
  return static_cast<bool>(m_next);
}

std::string CAnswerInPieces::serialize() const {
  std::string text;
  while (appendNextTo(text)) {
  }
  return text;
}

void CAnswerInPieces::deserialize(const std::string&) {
  throw shared::exception::CNotSupported("an answer in pieces is not read back");
}

AnswerContainer generateAnswer(bool result, const std::string& message, shared::CDataContainer data) {
  auto answer = boost::make_shared<shared::CDataContainer>();
  answer->set("result", result);
  answer->set("message", message);
  answer->set("data", std::move(data));
  return answer;
}

AnswerContainer generateError(const std::string& message, shared::CDataContainer data) {
  return generateAnswer(false, message, std::move(data));
}

AnswerContainer generateError(const std::exception& exception, shared::CDataContainer data) {
  return generateError(shared::exception::describe(exception), std::move(data));
}

AnswerContainer generateSuccess(shared::CDataContainer data) {
  return generateAnswer(true, {}, std::move(data));
}

Answer generateSuccessJson(std::string_view name, std::string json) {
  std::string start = R"({"result":true,"message":"","data":{)";
  shared::CDataContainer::appendJson(start, name);
  start.push_back(':');
  // Moved along in its own room, which a long list has to spare, rather than copied to another.
  json.reserve(start.size() + json.size() + 2);
  json.insert(0, start).append("}}");
  return boost::make_shared<CSuccessText>(std::move(json));
}

Answer generateSuccessJson(std::string json) {
  constexpr std::string_view kStart = R"({"result":true,"message":"","data":)";
  json.reserve(kStart.size() + json.size() + 1);
  json.insert(0, kStart).push_back('}');
  return boost::make_shared<CSuccessText>(std::move(json));
}

Answer generateSuccessJson(std::string_view name, database::JsonPages pages) {
  std::string first = R"({"result":true,"message":"","data":{)";
  shared::CDataContainer::appendJson(first, name);
  first.push_back(':');
  CAnswerInPieces::NextPiece next = [pages = std::move(pages)](std::string& text) {
    if (pages(text))
      return true;
    text.append("}}");
    return false;
  };
  const bool isLonger = next(first);
  return boost::make_shared<CAnswerInPieces>(std::move(first), isLonger ? std::move(next) : nullptr);
}

bool isSuccess(const Answer& answer) {
  return answer && answer->succeeded();
}

}  // namespace web::rest
