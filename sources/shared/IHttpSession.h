#pragma once

#include <iosfwd>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Poco::Net {
class HTTPRequest;
class HTTPResponse;
}  // namespace Poco::Net

namespace shared {

/// The connection for one request, through POCO's global proxy if one is set. Failures are POCO's exceptions. But for
/// abort(), one thread at a time may call.
class IHttpSession {
public:
  virtual ~IHttpSession() = default;

  /// For finding the host, for connecting, and for each read and write.
  virtual void setTimeout(const boost::posix_time::time_duration& timeout) = 0;
  /// Connects, and gives the stream for the request's body.
  virtual std::ostream& sendRequest(Poco::Net::HTTPRequest& request) = 0;
  /// Gives the stream of the response's body, valid while the session lives.
  virtual std::istream& receiveResponse(Poco::Net::HTTPResponse& response) = 0;
  virtual const std::string& getUrl() const = 0;

  /// Ends at once whatever the session waits for, now or later. Any thread may call.
  virtual void abort() = 0;
};

}  // namespace shared
