#pragma once

#include <string>
#include <string_view>

#include "server/web/http/Message.h"

namespace web::http {

/// What the connection asks of its answer.
struct Asked {
  int minorVersion = 1;
  bool isHead = false;
  /// The client would keep the connection open, and the edge lets it.
  bool keepsOpen = false;
};

/// How an answer goes out.
struct Framing {
  bool hasBody = false;
  /// Its source's pieces are sent as chunks.
  bool isChunked = false;
  /// The connection ends once the answer is sent.
  bool closes = true;
};

/// Whether the client asks to keep its connection open: HTTP/1.1 unless it says "close", HTTP/1.0 only when it says
/// "keep-alive".
bool asksToKeepOpen(const Request& request);

/// Appends the answer's status line and headers, with "Date", "Server" (unless empty), and its length or its coding and
/// "Connection"; its body, held whole or read from its source, follows. An HTTP/1.0 client never gets chunks: a body
/// of unknown length is ended by the close. So is the connection after an answer that says "Connection: close".
Framing writeHead(const Answer& answer, const Asked& asked, std::string_view server, std::string& into);

/// A chunk of a chunked body is the line that this appends, its `size` bytes and kEndOfChunk; the chunk of size 0 is
/// the last, and has no bytes.
void appendChunkStart(std::size_t size, std::string& into);
constexpr std::string_view kEndOfChunk = "\r\n";

/// The date for the "Date" header, in the form that HTTP requires.
std::string_view dateNow();

/// Whether a list header such as "Connection" holds the token, whose case does not count.
bool listsToken(std::string_view list, std::string_view token);

}  // namespace web::http
