#include "server/web/poco/RestRequestHandler.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <utility>

#include <Poco/TextIterator.h>
#include <Poco/URI.h>
#include <Poco/UTF8Encoding.h>

#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace web::poco {
namespace {

// Once stored, such bytes would spoil every answer that holds them, and browsers drop a websocket that sends them.
std::string requireUtf8(std::string text) {
  const Poco::UTF8Encoding utf8;
  for (Poco::TextIterator character(text, utf8), end(text); character != end; ++character) {
    if (*character < 0)
      throw std::invalid_argument("REST request is not UTF-8");
  }
  return text;
}

// Told or not, a length is only a claim: memory is spent on the bytes that do arrive, up to the limit and no further.
std::string readBody(Request& request, std::size_t limit) {
  constexpr std::size_t kBlockSize = 16 * 1024;
  const auto tooLarge = [limit] {
    return std::length_error(shared::concat("REST request content is larger than ", limit,
                                            " bytes, the limit set by server.maximumBodySize"));
  };

  const auto isChunked = request.getChunkedTransferEncoding();
  const auto hasLength = request.hasContentLength() && !isChunked;
  if (!hasLength && !isChunked)
    return {};
  const auto length = hasLength ? request.getContentLength64() : 0;
  if (length < 0)
    throw std::invalid_argument("REST request content length is negative");
  if (static_cast<std::uint64_t>(length) > limit)
    throw tooLarge();

  auto& stream = request.stream();
  stream.exceptions(std::ios::badbit);  // a broken chunk must not pass for the end of the body
  std::string body;
  while (stream) {
    const auto offset = body.size();
    body.resize(offset + std::min(kBlockSize, limit + 1 - offset));
    stream.read(&body[offset], static_cast<std::streamsize>(body.size() - offset));
    body.resize(offset + static_cast<std::size_t>(stream.gcount()));
    if (body.size() > limit)
      throw tooLarge();
  }
  if (hasLength && body.size() != static_cast<std::uint64_t>(length))
    throw std::invalid_argument("REST request content is incomplete");
  return body;
}

// Each worker allocates from an arena of its own, which the allocator seldom shrinks: without this, what a large
// request took would stay with the process for good.
void giveMemoryBackAfter(std::size_t handledBytes) {
  constexpr std::size_t kLarge = 64 * 1024;
  if (handledBytes >= kLarge)
    malloc_trim(0);
}

}  // namespace

CRestRequestHandler::CRestRequestHandler(const std::string& prefix, Services services, std::size_t maximumBodySize)
    : m_prefixLength(prefix.size()), m_maximumBodySize(maximumBodySize), m_restServices(std::move(services)) {
  for (const auto& service : m_restServices)
    if (service)
      service->configureDispatcher(m_restDispatcher);
}

void CRestRequestHandler::handleRequest(Request& request, Response& response) {
  VIRELO_LOG(trace) << "Rest request : [" << request.getMethod() << "] : " << request.getURI();
  response.setContentType("application/json");
  std::size_t handledBytes = 0;
  {
    const auto text = answer(request.getMethod(), request.getURI().substr(m_prefixLength), [&] {
      auto body = readBody(request, m_maximumBodySize);
      handledBytes = body.size();
      return body;
    });
    handledBytes += text.size();
    sendWhole(request, response, text);
  }
  giveMemoryBackAfter(handledBytes);
}

rest::Words CRestRequestHandler::parseUrl(const std::string& url) {
  auto words = rest::splitWords(url);
  for (auto& word : words) {
    std::string decoded;
    Poco::URI::decode(word, decoded);
    word = requireUtf8(std::move(decoded));
  }
  return words;
}

std::string CRestRequestHandler::answer(const std::string& method, const std::string& url,
                                        const std::function<std::string()>& body) const {
  try {
    const auto text = requireUtf8(body());
    return m_restDispatcher.dispatch(method, parseUrl(url), text)->serialize();
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "An exception occured in treating REST url : " << url
                      << "\nException : " << shared::exception::describe(exception);
    return rest::generateError(exception)->serialize();
  } catch (...) {
    const auto message = "An unknown exception occured in treating REST url : " + url;
    VIRELO_LOG(error) << message;
    return rest::generateError(message)->serialize();
  }
}

}  // namespace web::poco
