#pragma once

#include <stdexcept>
#include <string>

namespace shared::exception {

/// The root of every error that virelo raises itself. The classes below differ only in how they word the message.
class CException : public std::exception {
public:
  explicit CException(const std::string& message) : m_message(message) {}  // NOLINT(bugprone-throw-keyword-missing)

  const char* what() const noexcept override { return m_message.what(); }

private:
  std::runtime_error m_message;  // unlike a string, it is copied without throwing
};

class CInvalidParameter : public CException {
public:
  explicit CInvalidParameter(const std::string& parameter) : CException("Invalid parameter " + parameter) {}
};

class COutOfRange : public CException {
public:
  explicit COutOfRange(const std::string& text) : CException("Out of range " + text) {}
};

class CBadConversion : public CException {
public:
  CBadConversion(const std::string& value, const std::string& targetType)
      : CException("Bad conversion of " + value + " to " + targetType) {}
};

class CNullReference : public CException {
public:
  explicit CNullReference(const char* details = nullptr)
      : CException("Null reference exception\n" +
                   (details ? "Exception details : " + std::string(details) + "\n\n" : std::string())) {}
};

/// A lookup found nothing, or a statement changed nothing.
class CEmptyResult : public CException {
public:
  using CException::CException;
};

class CNotImplemented : public CException {
public:
  explicit CNotImplemented(const std::string& subject) : CException(subject + " is not yet implemented") {}
};

class CNotSupported : public CException {
public:
  explicit CNotSupported(const std::string& subject) : CException(subject + " is not supported") {}
};

class CJSONParse : public CException {
public:
  CJSONParse(const std::string& parseError, int offset)
      : CException("Error parsing JSON data " + parseError + " : (" + std::to_string(offset) + ")") {}
};

/// An archive could not be unpacked.
class CExtract : public CException {
public:
  using CException::CException;
};

/// The text to show for an exception: what(), or for a POCO exception, whose what() is only its kind, its full text.
std::string describe(const std::exception& exception);

}  // namespace shared::exception
