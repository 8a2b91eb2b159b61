/*
 * Keeps routes by request method and first word, and answers a request with the first route whose
 * pattern fits. Registration puts each route in its sorted place, so that a lookup can stop at the
 * first fit. Dispatching then runs the handler, through its wrapper if it has one, and words its
 * exceptions as the route's FailureTexts tell.
 */
#include "server/web/rest/RestDispatcher.h"

#include <algorithm>
#include <stdexcept>

#include "shared/Log.h"
#include "shared/Text.h"

namespace web::rest {
namespace {

bool isWildcard(std::string_view word) {
  return word == "*";
}

// The key of a route's first word, which fits whatever the case.
std::string firstKey(const Words& words) {
  // A pattern or URL without words gets the empty key, so the two still meet.
  std::string key = words.empty() ? std::string() : words.front();
  for (auto& letter : key)
    if (letter >= 'A' && letter <= 'Z')
      letter = static_cast<char>(letter - 'A' + 'a');
  return key;
}

}  // namespace

bool CRestDispatcher::CUrlPattern::operator<(const CUrlPattern& other) const {
  return std::lexicographical_compare(
      words.begin(), words.end(), other.words.begin(), other.words.end(),
      [](const std::string& left, const std::string& right) { return !isWildcard(left) && isWildcard(right); });
}

bool CRestDispatcher::CUrlPattern::fits(const Words& urlWords) const {
  // Given both ends, std::equal also requires the same number of words, so a "*" never stands for
  // none or for several.
  return std::equal(words.begin(), words.end(), urlWords.begin(), urlWords.end(),
                    [](const std::string& word, const std::string& urlWord) {
                      return isWildcard(word) || shared::equalsIgnoringCase(word, urlWord);
                    });
}

Answer CRestDispatcher::CUrlPattern::invoke(const Words& urlWords, const std::string& body) const {
  return wrapper ? wrapper(handler, urlWords, body) : handler(urlWords, body);
}

void CRestDispatcher::registerRestMethodHandler(const std::string& method, Words pattern, MethodHandler handler,
                                                MethodWrapper wrapper, FailureTexts failureTexts) {
  // The key is taken before the pattern is moved into the route.
  auto& routes = m_handlers[method][firstKey(pattern)];
  routes.insert({std::move(pattern), std::move(handler), std::move(wrapper), std::move(failureTexts)});
}

Answer CRestDispatcher::dispatch(const std::string& method, const Words& words, const std::string& body) const {
  // Looked up outside the try block, so that a request without a route throws to the caller
  // instead of getting a failure answer.
  const auto& route = findRoute(method, words);
  const auto& texts = route.failureTexts;
  try {
    return route.invoke(words, body);
  } catch (const std::exception& exception) {
    // The rewording is asked first, and its message is answered even when the route has no
    // unknownException text.
    if (const auto message = texts.rewording ? texts.rewording(exception) : std::nullopt)
      return generateError(*message);
    if (texts.unknownException.empty())
      throw;
    // Here unknownException serves only as a switch: the answer carries the exception's own
    // message.
    return generateError(exception);
  } catch (...) {
    if (texts.unknownException.empty())
      throw;
    return generateError(texts.unknownException);
  }
}

const CRestDispatcher::CUrlPattern& CRestDispatcher::findRoute(const std::string& method, const Words& words) const {
  const auto routes = m_handlers.find(method);
  if (routes == m_handlers.end())
    throw std::invalid_argument("REST request type not handled");

  // A word fits before a "*" does, at the first word as at any other.
  for (const auto& key : {firstKey(words), std::string("*")}) {
    if (const auto patterns = routes->second.find(key); patterns != routes->second.end())
      for (const auto& route : patterns->second)
        if (route.fits(words))
          return route;
  }
  throw std::invalid_argument("REST request url not handled");
}

std::vector<std::string> CRestDispatcher::getRequestTypes() const {
  std::vector<std::string> methods;
  for (const auto& entry : m_handlers)
    methods.push_back(entry.first);
  return methods;
}

void CRestDispatcher::printContent() const {
  for (const auto& [method, routes] : m_handlers) {
    VIRELO_LOG(debug) << std::string(54, '*');
    VIRELO_LOG(debug) << "Requests type : " << method;
    for (const auto& [key, patterns] : routes) {
      for (const auto& route : patterns) {
        std::string path;
        for (const auto& word : route.words)
          path += '/' + word;
        VIRELO_LOG(debug) << path;
      }
    }
  }
}

}  // namespace web::rest
