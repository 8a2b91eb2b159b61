/*
 * Logs each exception that reaches the handler; the three overloads differ just in the kind and
 * text they hand to one shared function.
 */
#include "server/ErrorHandler.h"

#include <Poco/Thread.h>

#include "shared/Log.h"

namespace {

void report(const char* kind, const std::string& text) {
  // Null on a thread that POCO did not start, such as the main one.
  const auto* thread = Poco::Thread::current();
  VIRELO_LOG(error) << "Global catch " << kind << " : " << text
                    << (thread ? "\n    in thread : " + thread->getName() + "\n" : "");
}

}  // namespace

void CErrorHandler::exception(const Poco::Exception& exception) {
  report("Poco::Exception", exception.displayText());
}

void CErrorHandler::exception(const std::exception& exception) {
  report("std::Exception", exception.what());
}

void CErrorHandler::exception() {
  report("...", "unknown exception");
}
