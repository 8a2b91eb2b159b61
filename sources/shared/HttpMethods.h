#pragma once

#include <boost/shared_ptr.hpp>

#include "shared/DataContainer.h"
#include "shared/HttpException.h"
#include "shared/IHttpSession.h"

namespace shared {

constexpr boost::posix_time::time_duration HttpRequestDefaultTimeout(0, 0, /*seconds*/ 45);

/// Requests whose answer is JSON. The members of `headers` and `parameters` go into the header and into the query.
/// Every failure throws CHttpException. Any thread may call.
///
/// A request is a stop point (CStopRequest::CStopPoints): the stop request of its thread makes the call throw CStopped
/// at once, whatever it was waiting for.
class CHttpMethods {
public:
  /// An https URL is secured whichever is asked for. TLS checks the certificate and the host name.
  enum ESessionType : int { kStandard, kSecured };

  static CDataContainer sendGetRequest(const std::string& url, const CDataContainer& headers = {},
                                       const CDataContainer& parameters = {}, ESessionType sessionType = kStandard,
                                       const boost::posix_time::time_duration& timeout = HttpRequestDefaultTimeout);

  static CDataContainer sendPostRequest(const std::string& url, const std::string& body,
                                        const CDataContainer& headers = {}, const CDataContainer& parameters = {},
                                        ESessionType sessionType = kStandard,
                                        const boost::posix_time::time_duration& timeout = HttpRequestDefaultTimeout);

  /// Throws std::invalid_argument for an unknown type.
  static boost::shared_ptr<IHttpSession> createSession(ESessionType sessionType, const std::string& url,
                                                       const boost::posix_time::time_duration& timeout);

  /// Only warns when the content type is not JSON; throws CJSONParse when the body is not.
  static CDataContainer processJsonResponse(const Poco::Net::HTTPResponse& response, std::istream& body);
};

}  // namespace shared
