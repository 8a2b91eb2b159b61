#pragma once

#include <Poco/Channel.h>

namespace shared::process {

/// The console of a child module: the bare text, errors and worse to the standard error, the rest to the standard
/// output. Any thread may call.
class CCoutCerrConsoleLogChannel : public Poco::Channel {
public:
  void log(const Poco::Message& message) override;
};

}  // namespace shared::process
