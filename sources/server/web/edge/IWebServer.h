#pragma once

namespace web::edge {

/// Started once and stopped once, by the thread that owns it.
class IWebServer {
public:
  virtual ~IWebServer() = default;

  virtual void start() = 0;

  /// Cuts every connection, and returns once no handler runs any more.
  virtual void stop() = 0;
};

}  // namespace web::edge
