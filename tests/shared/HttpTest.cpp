#include <atomic>
#include <cstdlib>
#include <future>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "shared/HttpMethods.h"
#include "shared/NamedThread.h"
#include "shared/web/FileDownloader.h"
#include "support/Expectations.h"
#include "support/HttpServer.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace shared {
namespace {

using Poco::Net::HTTPClientSession;
using support::CHttpServer;
using support::messageOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using web::CFileDownloader;
using web::exception::CDownloadFailed;
using Delivery = CHttpServer::Delivery;

const Poco::Net::SocketAddress kAnyLoopbackPort("127.0.0.1", 0);

class Http : public testing::Test {
protected:
  ~Http() override {
    HTTPClientSession::setGlobalProxyConfig({});
    ::unsetenv("SSL_CERT_FILE");
  }

  static std::string failureOfGet(const std::string& url) {
    return messageOf<CHttpException>([&] { CHttpMethods::sendGetRequest(url); });
  }

  static void useProxy(unsigned short port) {
    HTTPClientSession::ProxyConfig proxy;
    proxy.host = "127.0.0.1";
    proxy.port = port;
    proxy.username = "user";
    proxy.password = "secret";
    HTTPClientSession::setGlobalProxyConfig(proxy);
  }

  support::Certificate trustedCertificate(const std::string& hostName) const {
    support::Certificate certificate(folder.path(), hostName);
    ::setenv("SSL_CERT_FILE", certificate.file.c_str(), 1);
    return certificate;
  }

  support::CLogCapture log;
  support::CTempFolder folder;
  CHttpServer server;
};

TEST_F(Http, GetSendsSortedParametersAndHeaders) {
  server.serve("/list", {R"({"n":3})", 200, Delivery::whole, {{"Content-Type", "Application/JSON; charset=utf-8"}}});

  const auto answer = CHttpMethods::sendGetRequest(server.url("/list?x=0"), CDataContainer(R"({"X-Key":"k"})"),
                                                   CDataContainer(R"({"b":2,"a.c":"1 &"})"));

  EXPECT_EQ(answer.get<int>("n"), 3);
  EXPECT_EQ(server.requests().at(0).target, "/list?x=0&a.c=1%20%26&b=2");
  EXPECT_EQ(server.requests().at(0).headers.at("X-Key"), "k");
  EXPECT_THAT(log.texts(), IsEmpty());
}

TEST_F(Http, JsonUnderAnotherContentTypeOnlyWarns) {
  server.serve("/", {R"({"n":3})", 200, Delivery::withoutLength, {{"Content-Type", "text/html"}}});

  EXPECT_EQ(CHttpMethods::sendGetRequest(server.url()).get<int>("n"), 3);
  EXPECT_THAT(log.texts(), ElementsAre("HTTP answer : JSON expected but content type not defined as JSON : text/html"));
}

TEST_F(Http, OnlyPostAcceptsCreated) {
  server.serve("/new", {"{}", 201});

  CHttpMethods::sendPostRequest(server.url("/new"), "the body");
  EXPECT_EQ(server.requests().at(0).method, "POST");
  EXPECT_EQ(server.requests().at(0).body, "the body");
  EXPECT_THAT(failureOfGet(server.url("/new")), EndsWith("Invalid HTTP result : Created"));
}

TEST_F(Http, EveryFailureIsAnHttpException) {
  server.serve("/text", {"no json"});
  server.serve("/silent", {"", 200, Delivery::silent});
  const auto closed = CHttpServer().url();

  EXPECT_EQ(failureOfGet(server.url("/none")), "Fail to send GET http request or interpret answer \"" +
                                                   server.url("/none") + "\" : Invalid HTTP result : Not Found");
  EXPECT_THAT(failureOfGet(server.url("/text")), HasSubstr("Error parsing JSON"));
  EXPECT_THAT(failureOfGet(closed), StartsWith("Fail to send GET http request \"" + closed + "\" : "));
  EXPECT_TRUE(log.contains("Request was : " + closed));
  EXPECT_THAT(messageOf<CHttpException>([&] {
                CHttpMethods::sendPostRequest(server.url("/silent"), "", {}, {}, CHttpMethods::kStandard,
                                              boost::posix_time::milliseconds(50));
              }),
              testing::AllOf(StartsWith("Fail to send Post http request \""), testing::ContainsRegex("[Tt]ime")));
  EXPECT_THAT(messageOf<CHttpException>(
                  [&] { CHttpMethods::sendGetRequest(server.url(), {}, {}, CHttpMethods::ESessionType(2)); }),
              EndsWith("HTTP session type not supported"));
}

TEST_F(Http, HttpsNeedsATrustedCertificateForTheHost) {
  CHttpServer untrusted(support::Certificate(folder.path(), "localhost"));
  EXPECT_THAT(failureOfGet(untrusted.url()), HasSubstr("certificate verify failed"));
  EXPECT_THAT(untrusted.requests(), IsEmpty());

  CHttpServer misnamed(trustedCertificate("other.example"));
  EXPECT_THAT(failureOfGet(misnamed.url()), HasSubstr("certificate verify failed"));
  EXPECT_THAT(misnamed.requests(), IsEmpty());

  CHttpServer genuine(trustedCertificate("localhost"));
  genuine.serve("/", {"[1]"});
  EXPECT_EQ(CHttpMethods::sendGetRequest(genuine.url()).serialize(), "[1]");
  EXPECT_THAT(failureOfGet("https://127.0.0.1:" + std::to_string(genuine.port())),
              HasSubstr("certificate verify failed"));
}

TEST_F(Http, PlainRequestsGoToTheProxy) {
  server.serve("/list", {"{}"});
  useProxy(server.port());

  CHttpMethods::sendGetRequest("http://site.invalid/list");

  EXPECT_THAT(server.requests().at(0).target, testing::MatchesRegex("http://site.invalid(:80)?/list"));
  EXPECT_EQ(server.requests().at(0).headers.at("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

/// Accepts one CONNECT, relays to the port until either side closes, and gives the request.
std::string tunnelOnce(Poco::Net::ServerSocket& listener, unsigned short port) {
  auto client = listener.acceptConnection();
  std::string request;
  for (char byte = 0; request.find("\r\n\r\n") == std::string::npos && client.receiveBytes(&byte, 1) == 1;)
    request += byte;
  Poco::Net::StreamSocket site(Poco::Net::SocketAddress("127.0.0.1", port));
  const std::string accepted = "HTTP/1.1 200 OK\r\n\r\n";
  client.sendBytes(accepted.data(), static_cast<int>(accepted.size()));

  const auto relay = [](Poco::Net::StreamSocket* from, Poco::Net::StreamSocket* to) {
    char block[4096];
    for (int count = 0; (count = from->receiveBytes(block, sizeof block)) > 0;)
      to->sendBytes(block, count);
  };
  const auto upstream = std::async(std::launch::async, relay, &client, &site);
  const auto downstream = std::async(std::launch::async, relay, &site, &client);
  return request;
}

TEST_F(Http, SecureRequestsTunnelThroughTheProxy) {
  CHttpServer site(trustedCertificate("localhost"));
  site.serve("/list", {"[1]"});
  Poco::Net::ServerSocket proxy(kAnyLoopbackPort);
  useProxy(proxy.address().port());
  auto connect = std::async(std::launch::async, [&] { return tunnelOnce(proxy, site.port()); });

  EXPECT_EQ(CHttpMethods::sendGetRequest(site.url("/list")).serialize(), "[1]");

  EXPECT_THAT(connect.get(), testing::AllOf(StartsWith("CONNECT localhost:" + std::to_string(site.port())),
                                            HasSubstr("Basic dXNlcjpzZWNyZXQ=")));
  EXPECT_EQ(site.requests().at(0).target, "/list");
  EXPECT_EQ(site.requests().at(0).headers.count("Proxy-Authorization"), 0U);
}

/// Stops the calling thread once the call is under way. Left alone it would take its time-out of 45 s.
void expectInterruptible(const std::function<void()>& call, const std::function<bool()>& isUnderWay) {
  std::atomic<bool> interrupted = false;
  CNamedThread caller("Caller", [&](const CStopRequest& stop) {
    const CStopRequest::CStopPoints stopPoints(stop);
    try {
      call();
    } catch (const CStopped&) {
      interrupted = true;
    }
  });
  EXPECT_TRUE(support::eventually(isUnderWay));
  ASSERT_TRUE(caller.stop(std::chrono::seconds(30)));
  EXPECT_TRUE(interrupted);
}

TEST_F(Http, AnInterruptionEndsTheWaitForAnAnswer) {
  server.serve("/", {"", 200, Delivery::silent});
  expectInterruptible([&] { CHttpMethods::sendGetRequest(server.url()); }, [&] { return !server.requests().empty(); });
  EXPECT_THAT(log.texts(), IsEmpty());
}

TEST_F(Http, AnInterruptionEndsTheHandshakes) {
  Poco::Net::ServerSocket deaf(kAnyLoopbackPort, /*backlog*/ 0);
  const auto get = [&] { CHttpMethods::sendGetRequest("https://" + deaf.address().toString()); };
  expectInterruptible(get, [&] { return deaf.poll(0, Poco::Net::Socket::SELECT_READ); });

  // The backlog is now full, so the next connection stays in the state SYN_SENT.
  char synSent[16];
  std::snprintf(synSent, sizeof synSent, ":%04X 02 ", deaf.address().port());
  expectInterruptible(get, [&] { return support::readFile("/proc/net/tcp").find(synSent) != std::string::npos; });
}

class Download : public Http {
protected:
  void download(const std::string& url) {
    CFileDownloader::downloadFile(Poco::URI(url), file, [this](const std::string& name, float percentage) {
      EXPECT_EQ(name, "a.zip");
      progress.push_back(percentage);
      hasProgressed = true;
    });
  }

  const boost::filesystem::path file = folder / "a.zip";
  const std::string content = std::string(256 * 1024 - 1, 'x') + '\0';
  std::vector<float> progress;
  std::atomic<bool> hasProgressed{false};
};

TEST_F(Download, FollowsARedirectionToHttpsAndReportsProgress) {
  CHttpServer mirror(trustedCertificate("localhost"));
  mirror.serve("/a", {content});
  server.serve("/a", {"", 302, Delivery::whole, {{"Location", mirror.url("/a")}}});

  download(server.url("/a"));

  EXPECT_TRUE(support::readFile(file) == content);
  EXPECT_THAT(progress, ElementsAre(25, 50, 75, 100));
}

TEST_F(Download, ReportsNoProgressWithoutALength) {
  server.serve("/a", {content, 200, Delivery::withoutLength});

  download(server.url("/a"));

  EXPECT_TRUE(support::readFile(file) == content);
  EXPECT_THAT(progress, IsEmpty());
}

TEST_F(Download, FailsForWhatCannotBeOpened) {
  support::writeFile(folder / "secret", "secret");
  const auto secret = "file://" + (folder / "secret").string();
  CHttpServer secure(trustedCertificate("localhost"));
  server.serve("/a", {content});
  server.serve("/loop", {"", 302, Delivery::whole, {{"Location", "/loop"}}});
  server.serve("/local", {"", 302, Delivery::whole, {{"Location", secret}}});
  secure.serve("/down", {"", 302, Delivery::whole, {{"Location", server.url("/a")}}});

  for (const auto& url : {server.url("/none"), server.url("/loop"), server.url("/local"), secure.url("/down"), secret,
                          (folder / "secret").string(), std::string("ftp://a/b")}) {
    EXPECT_THROW(download(url), Poco::Exception) << url;
    EXPECT_NE(support::readFile(file), "secret");
  }
  EXPECT_TRUE(log.contains("Fail to download file : HTTP Exception: Not Found"));
  EXPECT_TRUE(
      log.contains("Fail to download file : HTTP Exception: Redirected from https to http: " + server.url("/a")));
  for (const auto& request : server.requests())
    EXPECT_NE(request.target, "/a") << "a redirection down to http is not followed";
}

TEST_F(Download, FailsForAnEmptyCutOrUnwritableFile) {
  server.serve("/empty", {""});
  server.serve("/cut", {content, 200, Delivery::cut});
  server.serve("/small", {"fits the buffer"});
  server.serve("/large", {content});

  EXPECT_EQ(messageOf<CDownloadFailed>([&] { download(server.url("/empty")); }),
            "Fail to download " + server.url("/empty") + " File size is 0");
  EXPECT_THROW(download(server.url("/cut")), CDownloadFailed);
  for (const auto* path : {"/small", "/large"})
    EXPECT_THAT(messageOf<CDownloadFailed>(
                    [&] { CFileDownloader::downloadFile(Poco::URI(server.url(path)), "/dev/full", {}); }),
                EndsWith("No space left on device"));
}

TEST_F(Download, KeepsOnlyAFileWithTheExpectedHash) {
  server.serve("/source", {"abc"});
  const Poco::URI source(server.url("/source"));

  EXPECT_EQ(CFileDownloader::downloadFileAndVerify(source, file, "900150983CD24FB0D6963F7D28E17F72", {}), file);
  EXPECT_EQ(
      messageOf<web::exception::CInvalidHash>([&] { CFileDownloader::downloadFileAndVerify(source, file, "", {}); }),
      "Invalid MD5 hash for  : " + file.string() + " Expected :  Computed : 900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(exists(file));
}

TEST_F(Download, EndsWhenInterruptedInMidStream) {
  CHttpServer site(trustedCertificate("localhost"));
  site.serve("/a", {content, 200, Delivery::stalled});
  expectInterruptible([&] { download(site.url("/a")); }, [&] { return hasProgressed.load(); });
}

TEST_F(Download, NamesTheFileAndLogsProgress) {
  const std::pair<const char*, const char*> names[] = {{"http://a/files/package.zip?x=1", "package.zip"},
                                                       {"http://a/download", ""},
                                                       {"http://a.b", ""},
                                                       {"http://a/x/%2e%2e", ""}};
  for (const auto& [url, name] : names)
    EXPECT_EQ(CFileDownloader::getFileNameFromUri(Poco::URI(url)), name) << url;

  CFileDownloader::reportProgressToLog("a.zip", 50);
  EXPECT_THAT(log.texts(), ElementsAre("Downloading a.zip :          50 %"));
}

}  // namespace
}  // namespace shared
