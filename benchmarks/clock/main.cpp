// A plugin for the benchmarks, in one of two ways, as its configuration says:
//
// - with "messages" at 0, every "periodMilliseconds" it gives its keyword "sent" the moment of sending, in microseconds
//   of the system's monotonic clock modulo 10^9, so that a client on the same machine can tell how long it took;
// - otherwise it gives its "keywords" keywords the numbers 1 to "messages", one message a number and as fast as the
//   server takes them, and then waits to be stopped;
// - with "chatter" above 0, it also writes lines of that many bytes on its standard output, as fast as the server
//   reads them.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Server.h"

namespace {

constexpr long long kClockModulus = 1'000'000'000;

std::vector<standIn::Keyword> numbered(int count) {
  std::vector<standIn::Keyword> keywords;
  for (int index = 1; index <= count; ++index)
    keywords.push_back({"value" + std::to_string(index), "count", "data.units.noUnit", "Numeric", "Get"});
  return keywords;
}

void run(const std::string& queueId) {
  const auto serverProcess = ::getppid();
  standIn::CServer server(queueId);
  const auto first = server.receive(boost::posix_time::seconds(60));
  if (!first || !first->has_init())
    throw std::runtime_error("The server sent no Init");

  const auto configuration = server.getConfiguration();
  const auto period = configuration.getWithDefault("periodMilliseconds", 20);
  const auto messages = configuration.getWithDefault("messages", 0);
  const auto keywords = messages == 0
                            ? std::vector<standIn::Keyword>{{"sent", "count", "data.units.noUnit", "Numeric", "Get"}}
                            : numbered(configuration.getWithDefault("keywords", 1));
  server.declareDevice("clock", keywords);
  for (int value = 1; value <= messages; ++value)
    server.historize("clock", keywords, std::to_string(value));

  const std::string chatter(static_cast<std::size_t>(std::max(0, configuration.getWithDefault("chatter", 0))), 'x');
  while (::getppid() == serverProcess) {
    for (int line = 0; !chatter.empty() && line < 100; ++line)
      std::cout << chatter << std::endl;
    const auto wait = boost::posix_time::milliseconds(!chatter.empty() ? 0 : messages == 0 ? period : 1000);
    if (const auto message = server.receive(wait); message && message->has_system())
      return;
    if (messages != 0 || !chatter.empty())
      continue;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    server.historize(
        "clock", keywords,
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % kClockModulus));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    if (argc != 2)
      throw std::invalid_argument("This is a plugin: the server starts it");
    run(argv[1]);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
