#pragma once

#include <string_view>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

// What the request handlers share.
namespace web::poco {

using Request = Poco::Net::HTTPServerRequest;
using Response = Poco::Net::HTTPServerResponse;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

/// Answers with a status and no body.
void sendEmpty(Response& response, Response::HTTPStatus status);

/// Sends the header and the body in one write.
void sendWhole(Request& request, Response& response, std::string_view body);

/// Sends the rest of the stream as the body, in chunks. When the stream cannot be read to its end, the connection is
/// cut, so that the client does not take a part for the whole.
void sendChunked(Request& request, Response& response, std::istream& body);

}  // namespace web::poco
