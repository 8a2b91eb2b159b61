// The yardstick of the REST figures: POCO's own HTTP server sending a fixed answer, with keep-alive off, as those
// figures ask on a connection each. It listens on the loopback port given as its argument until it is ended by a
// signal.
//
//   bareWebServer <port>

#include <iostream>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Util/ServerApplication.h>

namespace {

// As long as virelo's answer to a last value.
constexpr char kAnswer[] = R"({"result":true,"message":"","data":{"lastValue":"21.5"}})";

class CFixedAnswer : public Poco::Net::HTTPRequestHandler {
public:
  void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
    response.setContentType("application/json");
    response.sendBuffer(kAnswer, sizeof kAnswer - 1);
  }
};

class CFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new CFixedAnswer;
  }
};

class CApplication : public Poco::Util::ServerApplication {
  int main(const std::vector<std::string>& arguments) override {
    if (arguments.size() != 1) {
      std::cerr << "Usage: bareWebServer <port>\n";
      return EXIT_USAGE;
    }
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    parameters->setKeepAlive(false);
    const Poco::Net::ServerSocket listener(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(arguments[0]))));
    Poco::Net::HTTPServer server(new CFactory, listener, parameters);
    server.start();
    std::cout << "listening" << std::endl;
    waitForTerminationRequest();
    server.stop();
    return EXIT_OK;
  }
};

}  // namespace

POCO_SERVER_MAIN(CApplication)
