// A load generator for the REST figures of a connection each: each connection is a thread that asks again as soon as
// it has its answer, on a new TCP connection each time, with `Connection: close`.
//
//   httpLoad <port> <path> <connections> <seconds> <text that every answer holds>
//
// Prints the answers received and the answers that missed the text or failed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Counts {
  std::atomic<long> answered{0};
  std::atomic<long> failed{0};
};

bool ask(const sockaddr_in& address, const std::string& request, const std::string& expected) {
  const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connection < 0)
    return false;
  std::string answer;
  bool sent = ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::send(connection, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  if (sent) {
    char buffer[4096];
    ssize_t received;
    while ((received = ::recv(connection, buffer, sizeof buffer, 0)) > 0)
      answer.append(buffer, static_cast<std::size_t>(received));
    sent = received == 0;
  }
  ::close(connection);
  return sent && answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find(expected) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "Usage: httpLoad <port> <path> <connections> <seconds> <text that every answer holds>\n";
    return 2;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string expected = argv[5];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::stod(argv[4]));

  Counts counts;
  std::vector<std::thread> connections;
  for (int index = 0; index < std::stoi(argv[3]); ++index)
    connections.emplace_back([&] {
      while (std::chrono::steady_clock::now() < deadline)
        ++(ask(address, request, expected) ? counts.answered : counts.failed);
    });
  for (auto& connection : connections)
    connection.join();
  std::cout << counts.answered << ' ' << counts.failed << '\n';
  return 0;
}
