#include <malloc.h>

#include <iostream>

#include "server/VireloServer.h"
#include "shared/exception/Exception.h"

int main(int argc, char** argv) {
  // By default the allocator raises these after each large block that it frees, and then keeps the memory of large
  // requests for good; held at its first values, it gives that memory back once the request ends.
  constexpr int kLargeBlock = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kLargeBlock);

  try {
    CVireloServer server;
    return server.run(argc, argv);
  } catch (const std::exception& exception) {
    std::cerr << shared::exception::describe(exception) << std::endl;
    return Poco::Util::Application::EXIT_SOFTWARE;
  }
}
