#pragma once

#include <string>

#include "shared/communication/Buffer.h"

namespace shared::communication {

/// Writes a port's traffic to the log. Any thread may call.
class IBufferLogger {
public:
  virtual ~IBufferLogger() = default;

  virtual void logReceived(const CByteBuffer& buffer) = 0;
  virtual void logSent(const CByteBuffer& buffer) = 0;
};

/// In hexadecimal: "01 ab ".
class CBufferLogger : public IBufferLogger {
public:
  /// "fatal" to "trace"; any other name is warned of, and means "information".
  explicit CBufferLogger(const std::string& logLevel);

  void logReceived(const CByteBuffer& buffer) override { log("Virelo <<< ", buffer); }
  void logSent(const CByteBuffer& buffer) override { log("Virelo >>> ", buffer); }

private:
  struct Level;

  virtual std::string dump(unsigned char byte) const;
  void log(const char* prefix, const CByteBuffer& buffer) const;

  const Level& m_level;
};

/// As text: "OK<cr><lf>".
class CAsciiBufferLogger : public CBufferLogger {
public:
  using CBufferLogger::CBufferLogger;

private:
  std::string dump(unsigned char byte) const override;
};

class CNoBufferLogger : public IBufferLogger {
public:
  void logReceived(const CByteBuffer&) override {}
  void logSent(const CByteBuffer&) override {}
};

}  // namespace shared::communication
