#include "shared/HttpMethods.h"

#include <iostream>
#include <iterator>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SSLException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "shared/HttpSessions.h"
#include "shared/Log.h"
#include "shared/web/Interruptible.h"

namespace shared {
namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

struct Call {
  const std::string& url;
  const std::string* body;  // null for a GET
  const CDataContainer& headers;
  const CDataContainer& parameters;
  CHttpMethods::ESessionType sessionType;
  boost::posix_time::time_duration timeout;
};

void compose(const Call& call, HTTPRequest& request) {
  Poco::URI uri(call.url);
  for (const auto& [name, value] : call.parameters.getAsMap({}, CDataContainer::kWholeName))
    uri.addQueryParameter(name, value);
  if (uri.getPath().empty())
    uri.setPath("/");

  request.setMethod(call.body ? HTTPRequest::HTTP_POST : HTTPRequest::HTTP_GET);
  request.setURI(uri.getPathAndQuery());
  for (const auto& [name, value] : call.headers.getAsMap({}, CDataContainer::kWholeName))
    request.add(name, value);
  if (call.body)
    request.setContentLength64(call.body->size());
}

void checkStatus(const Call& call, const HTTPResponse& response) {
  const auto status = response.getStatus();
  if (status == HTTPResponse::HTTP_OK || (call.body && status == HTTPResponse::HTTP_CREATED))
    return;
  const auto text = "Invalid HTTP result : " + response.getReason();
  VIRELO_LOG(warning) << text;
  throw exception::CException(text);
}

CDataContainer perform(const Call& call) {
  HTTPRequest request(HTTPRequest::HTTP_1_1);
  compose(call, request);
  const auto session = CHttpMethods::createSession(call.sessionType, call.url, call.timeout);

  CDataContainer answer;
  web::runInterruptibly(*session, [&] {
    auto& requestBody = session->sendRequest(request);
    if (call.body)
      requestBody << *call.body;
    HTTPResponse response;
    auto& responseBody = session->receiveResponse(response);
    checkStatus(call, response);
    answer = CHttpMethods::processJsonResponse(response, responseBody);
  });
  return answer;
}

/// A time-out or a refused connection has only a name.
std::string messageOf(const Poco::Exception& error) {
  return error.message().empty() ? error.name() : error.message();
}

CDataContainer send(const Call& call) {
  const auto failure = std::string("Fail to send ") + (call.body ? "Post" : "GET") + " http request ";
  try {
    return perform(call);
  } catch (const Poco::Net::SSLException& error) {
    std::cerr << error.name() << ": " << error.message() << std::endl;
    throw CHttpException(messageOf(error));
  } catch (const Poco::Exception& error) {
    const auto text = failure + '"' + call.url + "\" : " + messageOf(error);
    VIRELO_LOG(warning) << text;
    VIRELO_LOG(warning) << "Request was : " << call.url;
    throw CHttpException(text);
  } catch (const std::exception& error) {
    const auto text = failure + "or interpret answer \"" + call.url + "\" : " + error.what();
    VIRELO_LOG(warning) << text;
    throw CHttpException(text);
  }
}

}  // namespace

CDataContainer CHttpMethods::sendGetRequest(const std::string& url, const CDataContainer& headers,
                                            const CDataContainer& parameters, ESessionType sessionType,
                                            const boost::posix_time::time_duration& timeout) {
  return send({url, nullptr, headers, parameters, sessionType, timeout});
}

CDataContainer CHttpMethods::sendPostRequest(const std::string& url, const std::string& body,
                                             const CDataContainer& headers, const CDataContainer& parameters,
                                             ESessionType sessionType,
                                             const boost::posix_time::time_duration& timeout) {
  return send({url, &body, headers, parameters, sessionType, timeout});
}

boost::shared_ptr<IHttpSession> CHttpMethods::createSession(ESessionType sessionType, const std::string& url,
                                                            const boost::posix_time::time_duration& timeout) {
  if (sessionType != kStandard && sessionType != kSecured) {
    VIRELO_LOG(error) << "HTTP session type " << static_cast<int>(sessionType) << " not supported";
    throw std::invalid_argument("HTTP session type not supported");
  }

  const bool secured = sessionType == kSecured || Poco::URI(url).getScheme() == "https";
  const boost::shared_ptr<IHttpSession> session =
      secured ? boost::make_shared<CSecureSession>(url) : boost::make_shared<CStandardSession>(url);
  session->setTimeout(timeout);
  return session;
}

CDataContainer CHttpMethods::processJsonResponse(const HTTPResponse& response, std::istream& body) {
  const auto contentType = Poco::toLower(response.getContentType());
  if (contentType.find("application/json") == std::string::npos && contentType.find("text/json") == std::string::npos)
    VIRELO_LOG(warning) << "HTTP answer : JSON expected but content type not defined as JSON : "
                        << response.getContentType();
  return CDataContainer(std::string(std::istreambuf_iterator<char>(body), {}));
}

}  // namespace shared
