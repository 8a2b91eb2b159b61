#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/web/rest/Answer.h"
#include "server/web/rest/Request.h"

namespace web::rest {

using MethodHandler = std::function<Answer(const Words& words, const std::string& body)>;
using MethodWrapper = std::function<Answer(const MethodHandler& handler, const Words& words, const std::string& body)>;

/// A route's own message for an exception, or nothing when the exception is not of the kind that it words.
using Rewording = std::function<std::optional<std::string>(const std::exception&)>;

/// How a route words its failures.
struct FailureTexts {
  Rewording rewording;

  /// The message for an exception that is no std::exception. A route that has one expects to fail at times: whatever
  /// it throws is answered without a line in the log.
  std::string unknownException;
};

/// The table of routes. It is filled before the first request; from then on any thread may dispatch.
class CRestDispatcher {
public:
  /// In a pattern, "*" fits any one word, and any other word fits itself whatever the case.
  void registerRestMethodHandler(const std::string& method, Words pattern, MethodHandler handler,
                                 MethodWrapper wrapper = {}, FailureTexts failureTexts = {});

  /// Runs the route that fits, and makes a failure answer of what its FailureTexts provide for. Other exceptions pass;
  /// std::invalid_argument tells that no route fits.
  Answer dispatch(const std::string& method, const Words& words, const std::string& body) const;

  std::vector<std::string> getRequestTypes() const;
  void printContent() const;

private:
  struct CUrlPattern {
    Words words;
    MethodHandler handler;
    MethodWrapper wrapper;
    FailureTexts failureTexts;

    /// At the first place where only one of the two has a "*", the other comes first; else the shorter one does.
    bool operator<(const CUrlPattern& other) const;
    bool fits(const Words& urlWords) const;
    Answer invoke(const Words& urlWords, const std::string& body) const;
  };

  using Patterns = std::multiset<CUrlPattern>;

  /// By their first word: folded to lower case, "*" or empty; in each, as the first of them that fits is taken.
  using Routes = std::map<std::string, Patterns, std::less<>>;

  const CUrlPattern& findRoute(const std::string& method, const Words& words) const;

  std::map<std::string, Routes> m_handlers;
};

}  // namespace web::rest
