#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web::http {

class IUpgrade;

struct Header {
  std::string name;
  std::string value;
};

/// A request as the edge read it: its head checked, its body whole and unframed.
struct Request {
  std::string method;
  std::string target;  // as sent, not decoded
  int minorVersion = 1;
  std::vector<Header> headers;
  std::string body;
  /// The body was announced, or grew, past the limit, and was left unread.
  bool isBodyTooLarge = false;
  /// The client's address, as text.
  std::string peer;
  bool isSecure = false;
  /// Its head has passed IRequestHandler::admit already.
  bool isAdmitted = false;

  /// The first header of that name, whose case does not count.
  const std::string* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  std::string get(std::string_view name, std::string_view fallback = {}) const;
};

/// A body that comes in pieces, so that it is never held whole. Used by one thread at a time.
class IBodySource {
public:
  virtual ~IBodySource() = default;

  /// Its length, when known before the first piece; else the answer is chunked.
  virtual std::optional<std::uint64_t> size() const = 0;

  /// True when reading the next piece never waits (a regular file, or text that the source holds already): the edge's
  /// loop then reads it itself. Else it is read on a worker. Asked before each piece.
  virtual bool isQuick() const = 0;

  /// Appends at most `most` bytes; false at the end. Throws when it cannot go on, and the connection is then cut so
  /// that the client does not take a part for the whole. The edge gives it empty, often with the room of a piece that
  /// it has sent, which the source may keep in exchange for a string of its own that holds the piece: the piece is sent
  /// from there.
  virtual bool read(std::string& into, std::size_t most) = 0;

  /// The bytes of its body that it holds between two reads, which the edge counts in the answers' budget.
  virtual std::size_t held() const { return 0; }
};

/// The bytes of a regular file, read as they are sent.
std::unique_ptr<IBodySource> fileSource(int descriptor, std::uint64_t size);

/// What a handler gives back. The edge adds the framing, "Date", "Server" and "Connection".
struct Answer {
  Answer() = default;
  explicit Answer(int code) : status(code) {}

  int status = 200;
  std::vector<Header> headers;
  std::string body;
  /// In place of the body, when set.
  std::unique_ptr<IBodySource> source;
  /// Of an answer with status 101: the protocol that the connection then speaks.
  std::shared_ptr<IUpgrade> upgrade;

  /// Replaces a header of that name.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value) {
    headers.push_back({std::string(name), std::string(value)});
  }
  const std::string* find(std::string_view name) const;
};

/// The standard reason of a status, e.g. "Not Found".
std::string_view reasonOf(int status);

/// Runs on a worker, several at once. Throws only what no answer can be made of: the client then gets a 500.
class IRequestHandler {
public:
  virtual ~IRequestHandler() = default;

  /// Judges a request by its head alone, before its body is read: the refusal to send at once, or nothing to let the
  /// body come. A request let through then comes to handle with `isAdmitted` set; one without body comes to handle
  /// alone.
  virtual std::optional<Answer> admit(const Request& head) {
    (void)head;
    return std::nullopt;
  }

  virtual Answer handle(const Request& request) = 0;
};

}  // namespace web::http
