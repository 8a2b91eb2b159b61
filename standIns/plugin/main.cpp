// A plugin is a program that the server starts with one argument, the id of their message queues. It waits for Init,
// asks for its configuration, declares its devices, and then reports values and serves requests until asked to stop.

#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "Faults.h"
#include "Thermostat.h"

namespace standIn {
namespace {

using boost::posix_time::seconds;

void run(const std::string& queueId) {
  const auto serverProcess = ::getppid();
  CServer server(queueId);
  const auto first = server.receive(seconds(60));
  if (!first || !first->has_init())
    throw std::runtime_error("The server sent no Init");

  CThermostat thermostat(server, first->init());
  CFaults faults(server, [&thermostat](const std::string& text) { thermostat.acknowledge(text); });
  const auto configure = [&](const shared::CDataContainer& configuration) {
    thermostat.configure(configuration);
    faults.configure(configuration, thermostat.device());
  };
  configure(server.getConfiguration());

  // A server that was killed sends no stop request.
  while (::getppid() == serverProcess) {
    if (const auto message = server.receive(faults.isFlooding() ? faults.untilNextNumber() : seconds(1))) {
      if (message->has_system()) {
        // For whoever counts what the server stored of a flood: the plugin's output goes into its log.
        if (faults.numbersSent() > 0)
          std::cout << "Numbers sent : " << faults.numbersSent() << std::endl;
        return;
      }
      if (message->has_updateconfiguration())
        configure(shared::CDataContainer(message->updateconfiguration().configuration()));
      thermostat.handle(*message);
    }
    thermostat.reportIfDue();
    if (faults.isFlooding())
      faults.sendNextNumber();
  }
}

}  // namespace
}  // namespace standIn

int main(int argc, char* argv[]) {
  try {
    if (argc != 2)
      throw std::invalid_argument("This is a plugin: the server starts it");
    standIn::run(argv[1]);
    return 0;
  } catch (const std::exception& error) {
    // Any other code than 0 is a crash, which the server records with what stood on the standard error.
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
