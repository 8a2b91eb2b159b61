/*
 * Builds answers and sends them to the client. An answer without a body goes through POCO's own
 * send, while one with a body is assembled in memory behind its serialized header and written
 * straight to the socket. That write either delivers all its bytes or cuts the connection and
 * throws, so callers need no check of their own.
 */
#include "server/web/poco/Http.h"

#include <sys/socket.h>

#include <istream>
#include <sstream>
#include <string>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberFormatter.h>

#include "shared/Text.h"

// POCO's response streams write 4 KiB at a time, so bodies go to the socket directly.
namespace web::poco {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

void write(Request& request, std::string_view bytes) {
  auto& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
  const auto size = static_cast<int>(bytes.size());
  std::string reason;
  try {
    // A short count is handled like an exception, only with an empty reason.
    if (socket.sendBytes(bytes.data(), size) == size)
      return;
  } catch (const Poco::Exception& exception) {
    reason = exception.displayText();
  }

  // POCO does not know that an answer has begun, and would try to send an error page behind it.
  ::shutdown(socket.impl()->sockfd(), SHUT_RDWR);
  throw Poco::Net::NetException("The client does not take its answer", reason);
}

// Serializes the header without sending it, so status and length or encoding must be set before
// the call.
std::string headerOf(const Response& response) {
  std::ostringstream header;
  response.write(header);
  return header.str();
}

bool wantsBody(const Request& request) {
  return request.getMethod() != Request::HTTP_HEAD;
}

}  // namespace

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return shared::equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

void sendEmpty(Response& response, Response::HTTPStatus status) {
  response.setStatusAndReason(status);
  response.setContentLength(0);
  response.send();
}

void sendWhole(Request& request, Response& response, std::string_view body) {
  // The length is that of the full body even for HEAD, where the body itself is left out.
  response.setContentLength(static_cast<std::streamsize>(body.size()));
  write(request, headerOf(response).append(wantsBody(request) ? body : std::string_view()));
}

void sendChunked(Request& request, Response& response, std::istream& body) {
  response.setChunkedTransferEncoding(true);
  auto bytes = headerOf(response);
  if (!wantsBody(request))
    return write(request, bytes);

  std::string block(kChunkSize, '\0');
  // A body of 70,000 bytes gives a chunk of 65,536 (hex 10000) and one of 4,464 (hex 1170). The
  // first leaves together with the header; the second read hits the end, so the terminator joins
  // it.
  while (body) {
    const auto size = static_cast<unsigned>(body.read(block.data(), kChunkSize).gcount());
    // An empty read must not become a chunk, since a chunk of size zero ends the body.
    if (size > 0)
      bytes.append(Poco::NumberFormatter::formatHex(size)).append("\r\n").append(block, 0, size).append("\r\n");
    if (body.eof())
      bytes += "0\r\n\r\n";
    write(request, bytes);
    bytes.clear();
  }
}

}  // namespace web::poco
