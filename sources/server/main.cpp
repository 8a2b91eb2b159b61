#include <iostream>

#include "server/VireloServer.h"
#include "shared/exception/Exception.h"

int main(int argc, char** argv) {
  try {
    CVireloServer server;
    return server.run(argc, argv);
  } catch (const std::exception& exception) {
    std::cerr << shared::exception::describe(exception) << std::endl;
    return Poco::Util::Application::EXIT_SOFTWARE;
  }
}
