#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "server/web/rest/RestDispatcher.h"

namespace web::rest {

/// Answers an Exception with this message in place of its own.
template <typename Exception>
Rewording reword(const char* message) {
  return [message](const std::exception& exception) -> std::optional<std::string> {
    if (!dynamic_cast<const Exception*>(&exception))
      return std::nullopt;
    return message;
  };
}

/// Answers an Exception with this text in front of its message.
template <typename Exception>
Rewording prefix(const char* text) {
  return [text](const std::exception& exception) -> std::optional<std::string> {
    if constexpr (!std::is_same_v<Exception, std::exception>) {
      if (!dynamic_cast<const Exception*>(&exception))
        return std::nullopt;
    }
    return text + std::string(exception.what());
  };
}

/// Writes a service's routes as a table. The service must outlive the dispatcher's last request.
///
///   Routes routes(dispatcher, *this, "page");
///   routes.get("*/widget", &CPage::getPageWidgets);
///   routes.put("", &CPage::replaceAllPages, transactional, "unknown exception in updating all pages");
///
/// A handler is a const member function, or a callable that takes the service first. It takes (), (words) or
/// (words, body), and fails by throwing or by returning generateError. Behind it may stand, in any order, a
/// MethodWrapper, a Rewording, and the text of FailureTexts::unknownException.
template <typename Service>
class Routes {
public:
  Routes(CRestDispatcher& dispatcher, const Service& service, std::string keyword)
      : m_dispatcher(dispatcher), m_service(service), m_keyword(std::move(keyword)) {}

  template <typename Handler, typename... Options>
  void get(const std::string& path, Handler handler, const Options&... options) {
    add("GET", path, handler, options...);
  }

  template <typename Handler, typename... Options>
  void post(const std::string& path, Handler handler, const Options&... options) {
    add("POST", path, handler, options...);
  }

  template <typename Handler, typename... Options>
  void put(const std::string& path, Handler handler, const Options&... options) {
    add("PUT", path, handler, options...);
  }

  template <typename Handler, typename... Options>
  void remove(const std::string& path, Handler handler, const Options&... options) {
    add("DELETE", path, handler, options...);
  }

private:
  struct Settings {
    MethodWrapper wrapper;
    FailureTexts failureTexts;

    void take(const MethodWrapper& option) { wrapper = option; }
    void take(const Rewording& option) { failureTexts.rewording = option; }
    void take(const char* option) { failureTexts.unknownException = option; }
  };

  template <typename Handler, typename... Options>
  void add(const char* method, const std::string& path, Handler handler, const Options&... options) {
    Settings settings;
    (settings.take(options), ...);
    m_dispatcher.registerRestMethodHandler(method, splitWords(m_keyword + '/' + path), bindToService(handler),
                                           std::move(settings.wrapper), std::move(settings.failureTexts));
  }

  template <typename Handler>
  MethodHandler bindToService(Handler handler) const {
    return [&service = m_service, handler]([[maybe_unused]] const Words& words,
                                           [[maybe_unused]] const std::string& body) -> Answer {
      if constexpr (std::is_invocable_v<Handler, const Service&>)
        return std::invoke(handler, service);
      else if constexpr (std::is_invocable_v<Handler, const Service&, const Words&>)
        return std::invoke(handler, service, words);
      else
        return std::invoke(handler, service, words, body);
    };
  }

  CRestDispatcher& m_dispatcher;
  const Service& m_service;
  std::string m_keyword;
};

}  // namespace web::rest
