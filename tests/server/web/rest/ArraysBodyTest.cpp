/*
 * Checks a reader of request bodies that builds no tree for the plain case, an object whose
 * members are arrays of integers or of strings. CArraysBody::read gives nothing for any other
 * body, and idsIn still finds the ids in a body that is not plain. For each accepted body, what
 * integers, texts and has report is compared with what CDataContainer reads from the same text.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/web/rest/ArraysBody.h"
#include "shared/DataContainer.h"

namespace web::rest {
namespace {

using shared::CDataContainer;

/// What the tree reads of a member, or nothing when it throws.
template <typename T>
std::optional<std::vector<T>> asTheTreeReads(const std::string& body, const char* name) {
  // A member that is absent or of another kind makes the tree throw. Turned into an empty
  // optional, that becomes a failed comparison that names the member, not an exception that ends
  // the test.
  try {
    return CDataContainer(body).get<std::vector<T>>(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The plain form is read without a tree only when the tree would read the same.
TEST(ArraysBody, ReadsThePlainFormAsTheTreeDoesAndLeavesTheRestToIt) {
  struct Case {
    std::string body;
    bool isPlain;
  };
  // A refusal does not mean that the body is invalid: [1.5] is good JSON, but the tree must read
  // it. Integers have to fit 32 bits, so 2147483647 passes and 2147483648 does not. Also refused
  // are -0, leading zeros, exponents, mixed kinds, repeated names, escapes, bytes outside ASCII, a
  // byte order mark and anything but JSON white space after the object. ["12"] is accepted, as a
  // text.
  const std::vector<Case> cases{
      {R"({"keywords":[1,2,3]})", true},
      {" \t\r\n{ \"keywords\" : [ -2147483648 , 0 , 2147483647 ] ,\n\"info\":[ \"exist\", \"last Value\" ] } \n", true},
      {R"({"keywords":[],"info":[]})", true},
      {R"({"info":["a"],"keywords":[7,7,-7]})", true},
      {R"({})", true},
      {R"({"keywords":[2147483648]})", false},
      {R"({"keywords":[-2147483649]})", false},
      {R"({"keywords":[99999999999]})", false},
      {R"({"keywords":[-0]})", false},
      {R"({"keywords":[01]})", false},
      {R"({"keywords":[1.5]})", false},
      {R"({"keywords":[1e2]})", false},
      {R"({"keywords":[1E2]})", false},
      {R"({"keywords":[-]})", false},
      {R"({"keywords":[true]})", false},
      {R"({"keywords":[null]})", false},
      {R"({"keywords":[[1]]})", false},
      {R"({"keywords":[1,"2"]})", false},
      {R"({"keywords":["1",2]})", false},
      {R"({"keywords":["12"]})", true},
      {R"({"keywords":[1,]})", false},
      {R"({"keywords":[1] , })", false},
      {R"({"keywords":[1]}x)", false},
      {R"({"keywords":[1],"keywords":[2]})", false},
      {R"({"keyw\u006frds":[1]})", false},
      {R"({"keywords":[1],"info":["e\u0078ist"]})", false},
      {"{\"keywords\":[1],\"info\":[\"\xc3\xa9\"]}", false},
      {"{\"keywords\":[1],\"info\":[\"tab\there\"]}", false},
      {R"({"keywords":[1],"info":"exist"})", false},
      {R"({"keywords":{}})", false},
      {R"({"keywords":1})", false},
      {R"([1,2])", false},
      {"\xef\xbb\xbf{\"keywords\":[1]}", false},
      {"{\"keywords\":[1]}\v", false},
      {R"({"keywords":[1]} // and more)", false},
      {"", false},
      {"{", false},
      {R"({"keywords":[1)", false},
  };
  for (const auto& [body, isPlain] : cases) {
    SCOPED_TRACE(body);
    const auto plain = CArraysBody::read(body);
    // A wrong verdict ends the whole test here, so the cases after it are not run.
    ASSERT_EQ(plain.has_value(), isPlain);
    if (!plain)
      continue;
    // No body has a member "other", so it shows what an absent name gives.
    for (const char* name : {"keywords", "info", "other"}) {
      // A null pointer means that the member is absent or of the other kind. An empty array passes
      // both this check and the next, and the tree must read it as empty both times.
      if (const auto* integers = plain->integers(name)) {
        EXPECT_EQ(std::optional(*integers), asTheTreeReads<int>(body, name)) << name;
      }
      if (const auto* texts = plain->texts(name)) {
        EXPECT_EQ(std::optional(*texts), asTheTreeReads<std::string>(body, name)) << name;
      }
      EXPECT_EQ(plain->has(name), CDataContainer(body).containsChildArray(name)) << name;
    }
  }
}

TEST(ArraysBody, GivesEachMemberAsTheKindThatItHolds) {
  const auto plain = CArraysBody::read(R"({"ids":[4,5],"names":["a"],"none":[]})");
  ASSERT_TRUE(plain);
  EXPECT_THAT(*plain->integers("ids"), testing::ElementsAre(4, 5));
  EXPECT_EQ(plain->texts("ids"), nullptr);
  EXPECT_EQ(plain->integers("names"), nullptr);
  EXPECT_THAT(*plain->texts("names"), testing::ElementsAre("a"));
  // An empty array has no element to tell its kind, so it is given as both, and neither pointer is
  // null.
  EXPECT_TRUE(plain->integers("none")->empty());
  EXPECT_TRUE(plain->texts("none")->empty());
  EXPECT_FALSE(plain->has("absent"));

  EXPECT_THAT(idsIn(R"({"ids":[4,5]})", "ids"), testing::ElementsAre(4, 5));
  // A fraction beside a string is not plain, so these ids come from the conversions of the tree:
  // 4.0 becomes 4 and "5" becomes 5.
  EXPECT_THAT(idsIn(R"({"ids":[4.0,"5"]})", "ids"), testing::ElementsAre(4, 5));
  // A missing member is an error and not an empty list, so a caller can tell it from a list
  // without ids.
  EXPECT_THROW(idsIn(R"({"other":[4]})", "ids"), std::exception);
}

}  // namespace
}  // namespace web::rest
