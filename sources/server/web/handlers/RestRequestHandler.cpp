#include "server/web/handlers/RestRequestHandler.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <Poco/URI.h>

#include "server/logging/RefusalLog.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace web::handlers {
namespace {

// Once stored, such bytes would spoil every answer that holds them, and browsers drop a websocket that sends them.
const std::string& requireUtf8(const std::string& text) {
  if (!shared::isUtf8(text))
    throw std::invalid_argument("REST request is not UTF-8");
  return text;
}

// Each worker allocates from an arena of its own, which the allocator seldom shrinks: without this, what a large
// request took would stay with the process for good. A long body is read into a tree of many times its size. An answer
// is mostly its own text, still held here: what its making left free is little beside it, and given back, the next
// answer would fault it in again page by page, at a large part of the answer's own cost.
void giveMemoryBackAfter(std::size_t requestBytes, std::size_t answerBytes) {
  constexpr std::size_t kLargeAnswer = 1024 * 1024;
  if (requestBytes >= CRestRequestHandler::kLargeRequest || answerBytes >= kLargeAnswer)
    malloc_trim(0);
}

// An answer in pieces, as the edge sends it: a piece is made on a worker whenever the client has taken the one before.
// The text goes out in the strings that its pages were made in, each the room of a piece sent before it.
class CPiecesSource : public http::IBodySource {
public:
  // The first page, which the handler made, is taken at once: an answer of one page is then read by the loop itself.
  explicit CPiecesSource(rest::Answer answer) : m_answer(std::move(answer)) {
    m_isLonger = m_answer->appendNext(m_pending);
  }

  std::optional<std::uint64_t> size() const override { return std::nullopt; }
  // What is left of a page is given without making another.
  bool isQuick() const override { return !m_isLonger || !m_pending.empty(); }
  std::size_t held() const override { return m_pending.size(); }

  bool read(std::string& into, std::size_t most) override {
    if (!into.empty()) {
      std::string piece;
      const auto isLonger = read(piece, most);
      into.append(piece);
      return isLonger;
    }
    if (m_pending.empty() && m_isLonger)
      makePages(into, most);
    if (into.empty())
      give(into, most);
    return m_isLonger || !m_pending.empty();
  }

private:
  // The next page is made in the room that the piece brings. Pages shorter than half a piece go out together, each made
  // beside and copied after the others while they have room, so that a list's short pages take a worker's turn
  // together rather than one each; a page that finds no room is the next piece, and the others this one.
  void makePages(std::string& room, std::size_t most) {
    m_pending.swap(room);
    // A page longer than a piece, as a history's are, is made in room for the length of the one before, as pages mostly
    // are alike, rather than grown to it a copy at a time.
    if (m_lastPage > most)
      m_pending.reserve(m_lastPage + m_lastPage / 8);
    m_isLonger = m_answer->appendNext(m_pending);
    m_lastPage = m_pending.size();
    while (m_isLonger && m_pending.size() < most / 2) {
      m_isLonger = m_answer->appendNext(room);
      if (m_pending.size() + room.size() > std::min(most, m_pending.capacity())) {
        room.swap(m_pending);
        return;
      }
      m_pending.append(room);
      room.clear();
    }
  }

  // A page that the piece has room for is moved into it whole; a longer one is cut, and what is taken of it is let go
  // only with the last piece, so that cutting it moves none of it.
  void give(std::string& into, std::size_t most) {
    const auto rest = m_pending.size() - m_taken;
    if (m_taken == 0 && rest <= most) {
      into.swap(m_pending);
    } else {
      const auto taken = std::min(most, rest);
      into.append(m_pending, m_taken, taken);
      m_taken += taken;
    }
    if (m_taken == m_pending.size()) {
      std::string().swap(m_pending);  // a page's text is let go while the client reads
      m_taken = 0;
    }
  }

  const rest::Answer m_answer;
  std::string m_pending;
  std::size_t m_taken = 0;  // of the pending text, already in a piece
  std::size_t m_lastPage = 0;
  bool m_isLonger = true;
};

}  // namespace

// A large body is read into a tree, a record and a statement, each of about its size, and the database writes large
// transactions one at a time: handled all at once, what the bodies' budget holds would be held several times over
// while they wait for the writer, for no sooner an answer.
class CRestRequestHandler::CLargeTurn {
public:
  CLargeTurn(CRestRequestHandler& handler, bool isLarge) : m_handler(isLarge ? &handler : nullptr) {
    if (!m_handler)
      return;
    std::unique_lock lock(m_handler->m_largeMutex);
    m_handler->m_largeEnded.wait(lock, [this] { return m_handler->m_largeHandled < m_handler->m_mostLargeAtOnce; });
    ++m_handler->m_largeHandled;
  }
  ~CLargeTurn() {
    if (!m_handler)
      return;
    {
      const std::lock_guard lock(m_handler->m_largeMutex);
      --m_handler->m_largeHandled;
    }
    m_handler->m_largeEnded.notify_one();
  }
  CLargeTurn(const CLargeTurn&) = delete;
  CLargeTurn& operator=(const CLargeTurn&) = delete;

private:
  CRestRequestHandler* const m_handler;
};

CRestRequestHandler::CRestRequestHandler(const std::string& prefix, Services services, std::size_t maximumBodySize,
                                         std::size_t mostLargeAtOnce)
    : m_prefixLength(prefix.size()),
      m_maximumBodySize(maximumBodySize),
      m_mostLargeAtOnce(std::max<std::size_t>(mostLargeAtOnce, 1)),
      m_restServices(std::move(services)) {
  for (const auto& service : m_restServices)
    if (service)
      service->configureDispatcher(m_restDispatcher);
}

http::Answer CRestRequestHandler::handle(const http::Request& request, const rest::Words* words) {
  VIRELO_LOG(trace) << "Rest request : [" << request.method << "] : " << request.target;
  http::Answer answer;
  answer.add("Content-Type", "application/json");
  // The body is read where the edge left it: a copy would hold another megabyte of a large one while it is handled.
  const auto body = [&]() -> const std::string& {
    if (request.isBodyTooLarge)
      throw std::length_error(shared::concat("REST request content is larger than ", m_maximumBodySize,
                                             " bytes, the limit set by server.maximumBodySize"));
    return request.body;
  };
  {
    const CLargeTurn turn(*this, request.body.size() >= kLargeRequest);
    auto made = dispatch(request.method, request.target.substr(std::min(m_prefixLength, request.target.size())), body,
                         request.peer, words);
    if (made.pieces)
      answer.source = std::make_unique<CPiecesSource>(std::move(made.pieces));
    else
      answer.body = std::move(made.text);
  }
  if (!answer.source)
    giveMemoryBackAfter(request.body.size(), answer.body.size());
  return answer;
}

rest::Words CRestRequestHandler::parseUrl(const std::string& url) {
  auto words = rest::splitWords(url);
  for (auto& word : words) {
    if (word.find('%') != std::string::npos) {  // else it reads as it came
      std::string decoded;
      Poco::URI::decode(word, decoded);
      word = std::move(decoded);
    }
    requireUtf8(word);
  }
  return words;
}

std::string CRestRequestHandler::answer(const std::string& method, const std::string& url,
                                        const std::function<std::string()>& body) const {
  std::string text;
  auto made = dispatch(method, url, [&]() -> const std::string& { return text = body(); }, {});
  return made.pieces ? made.pieces->wholeText() : std::move(made.text);
}

CRestRequestHandler::Made CRestRequestHandler::dispatch(const std::string& method, const std::string& url,
                                                        const std::function<const std::string&()>& body,
                                                        std::string_view peer, const rest::Words* words) const {
  try {
    const auto& text = requireUtf8(body());
    rest::Words parsed;
    const auto& routed = words ? *words : (parsed = parseUrl(url));
    auto answer = m_restDispatcher.dispatch(method, routed, text);
    if (answer->isInPieces())
      return {{}, std::move(answer)};
    return {answer->wholeText(), nullptr};
  } catch (const std::exception& exception) {
    // Any client can make a request fail as often as it likes, with a target as long as the head allows.
    VIRELO_LOG_REFUSAL(peer, "failed REST requests")
        << "An exception occured in treating REST url : " << shared::requestExcerpt(url)
        << "\nException : " << shared::requestExcerpt(shared::exception::describe(exception));
    return {rest::generateError(exception)->wholeText(), nullptr};
  } catch (...) {
    VIRELO_LOG_REFUSAL(peer, "failed REST requests")
        << "An unknown exception occured in treating REST url : " << shared::requestExcerpt(url);
    return {rest::generateError("An unknown exception occured in treating REST url : " + url)->wholeText(), nullptr};
  }
}

}  // namespace web::handlers
