/*
 * Follows a request from its url to its answer. splitWords cuts the url into words,
 * CRestDispatcher picks a handler by request type and by the pattern that fits the words, and the
 * handler runs through a wrapper if its route has one. Routes registers the methods of a service
 * under a first word, here "device", and can say how the failures of a route are worded. The last
 * test covers the conversion of single url words to ids and dates.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/web/rest/RestDispatcher.h"
#include "server/web/rest/Routes.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"

namespace web::rest {
namespace {

using shared::exception::CEmptyResult;

// Both methods are steered by the last word of the url: echo uses it as the name of the member
// that holds the body, and fail picks its exception by it.
struct Service {
  Answer echo(const Words& words, const std::string& body) const { return generateSuccess(words.back(), body); }

  Answer fail(const Words& words) const {
    if (words.back() == "empty")
      throw CEmptyResult("no row");
    if (words.back() == "standard")
      throw std::runtime_error("broken");
    // An int is no std::exception, so only a handler for exceptions of any type can catch it.
    throw 42;
  }
};

class Dispatcher : public testing::Test {
protected:
  void addNamedRoute(const std::string& path) {
    // Each route answers its own pattern, so the data of an answer tells which route was picked.
    // The path is captured by copy because the handler runs after this call has returned.
    m_routes.get(path, [path](const Service&) { return generateSuccess(path); });
  }

  shared::CDataContainer get(const std::string& url) const {
    return shared::CDataContainer(m_dispatcher.dispatch("GET", splitWords(url), "")->wholeText());
  }

  // The routes are built from the dispatcher and the service, so they must be declared after both.
  Service m_service;
  CRestDispatcher m_dispatcher;
  Routes<Service> m_routes{m_dispatcher, m_service, "device"};
};

TEST_F(Dispatcher, PrefersALiteralWordAtTheFirstPlaceWherePatternsDiffer) {
  // The patterns with wildcards come first in each length, so the order of registration cannot be
  // what lets a literal word win.
  for (const auto* path : {"*/*", "*/keyword", "keyword/*", "*", "keyword", ""})
    addNamedRoute(path);

  for (const auto& [url, route] : std::map<std::string, std::string>{{"device", ""},
                                                                     {"device/3", "*"},
                                                                     {"/DEVICE\\Keyword//", "keyword"},
                                                                     {"device/3/4", "*/*"},
                                                                     {"device/3/keyword", "*/keyword"},
                                                                     {"device/keyword/keyword", "keyword/*"}})
    EXPECT_EQ(get(url).get<std::string>("data"), route) << url;

  // A first word that is "*" fits any service, after the routes whose first word fits.
  m_dispatcher.registerRestMethodHandler(
      "GET", {"*", "keyword"}, [](const Words&, const std::string&) { return generateSuccess(std::string("any")); });
  EXPECT_EQ(get("other/keyword").get<std::string>("data"), "any");
  EXPECT_EQ(get("Device/keyword").get<std::string>("data"), "keyword");

  EXPECT_EQ(support::messageOf([&] { get("device/1/2/3"); }), "REST request url not handled");
  // Unlike the words of a url, the request type must match in case: "get" is not "GET".
  EXPECT_EQ(support::messageOf([&] { m_dispatcher.dispatch("get", {"device"}, ""); }), "REST request type not handled");
}

TEST_F(Dispatcher, HandsWordsAndBodyThroughTheWrapper) {
  // A wrapper is given the handler and decides what it is called with. Here the body "hi", quotes
  // included, gets a "!" before echo sees it.
  const MethodWrapper exclaim = [](const MethodHandler& handler, const Words& words, const std::string& body) {
    return handler(words, body + '!');
  };
  m_routes.put("*", &Service::echo, exclaim);

  // The word A.b keeps its case and stays one member name, not a path of two.
  EXPECT_EQ(m_dispatcher.dispatch("PUT", {"device", "A.b"}, "\"hi\"")->wholeText(),
            R"({"result":true,"message":"","data":{"A.b":"\"hi\"!"}})");
}

TEST_F(Dispatcher, WordsEachFailureAsItsRouteAsks) {
  // This route has a message for exceptions of unknown type and a prefix for empty results. The
  // next one only rewords empty results, so other exceptions leave dispatch with their type
  // unchanged.
  m_routes.get("quiet/*", &Service::fail, "unknown exception in testing", prefix<CEmptyResult>("Fail : "));
  m_routes.get("reworded/*", &Service::fail, reword<CEmptyResult>("Nothing there"));

  EXPECT_EQ(get("device/quiet/standard").serialize(), R"({"result":false,"message":"broken","data":{}})");
  EXPECT_EQ(get("device/quiet/empty").get<std::string>("message"), "Fail : no row");
  EXPECT_EQ(get("device/quiet/other").get<std::string>("message"), "unknown exception in testing");
  EXPECT_EQ(get("device/reworded/empty").get<std::string>("message"), "Nothing there");
  EXPECT_THROW(get("device/reworded/standard"), std::runtime_error);
  EXPECT_THROW(get("device/reworded/other"), int);
}

TEST_F(Dispatcher, ListsItsRoutesInTheOrderInWhichItTriesThem) {
  for (const auto* path : {"*/keyword", "keyword", "*"})
    addNamedRoute(path);
  // This registers a route for DELETE requests and takes none away.
  m_routes.remove("", &Service::echo);

  const support::CLogCapture log;
  m_dispatcher.printContent();

  const std::string rule(54, '*');
  EXPECT_THAT(log.texts(), testing::ElementsAre(rule, "Requests type : DELETE", "/device", rule, "Requests type : GET",
                                                "/device/keyword", "/device/*", "/device/*/keyword"));
  EXPECT_THAT(m_dispatcher.getRequestTypes(), testing::ElementsAre("DELETE", "GET"));
}

TEST(UrlWords, AreIdsAndDatesOnlyWhenTheWholeWordIsOne) {
  // A sign is accepted, but a space, a trailing letter or a fraction is not, nor is 2147483648,
  // which is one more than a 32-bit int holds.
  EXPECT_EQ(toId("+7"), 7);
  for (const auto* word : {"abc", "7x", " 7", "1.5", "2147483648", "1 OR 1=1"})
    EXPECT_THROW(toId(word), std::exception) << word;

  EXPECT_EQ(shared::dateTime::toIsoString(toDate("20200229T235959.5")), "20200229T235959.500000");
  // The refused words include 29 February of a year that is not a leap year, an hour of 99, a date
  // without a time, and the names of Boost's special values, which are no moments. The message
  // repeats the word, even an empty one.
  for (const std::string word :
       {"abc", "T", "", "20210301", "20210301T", "2021-03-01T10:00:00", "20210229T000000", "20200101T990000",
        "20200101T000000x", "+infinity", "not-a-date-time", "20200101T-10000", "20200101T000000.x"})
    EXPECT_EQ(support::messageOf([&] { toDate(word); }), "Invalid parameter " + word + " : is not a date");
}

}  // namespace
}  // namespace web::rest
