#pragma once

#include <Poco/ErrorHandler.h>

/// While it lives, logs the exceptions that escape code run by POCO's threads.
class CErrorHandler : public Poco::ErrorHandler {
public:
  CErrorHandler() : m_previous(set(this)) {}
  ~CErrorHandler() override { set(m_previous); }
  CErrorHandler(const CErrorHandler&) = delete;
  CErrorHandler& operator=(const CErrorHandler&) = delete;

  void exception(const Poco::Exception& exception) override;
  void exception(const std::exception& exception) override;
  void exception() override;

private:
  Poco::ErrorHandler* const m_previous;
};
