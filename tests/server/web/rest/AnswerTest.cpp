/*
 * Holds every way of building an answer to one reference: the text that a tree of result, message
 * and data serializes to, which asTree builds. Answers made whole, from ready JSON, in pieces or
 * in pages must all join up to that text. Reading uses an answer up: appendNext adds the next
 * piece to the caller's string and says whether more follows, and wholeText takes the text, so the
 * comparisons build a fresh answer each time. An answer in pieces calls back for its text while it
 * is read, so a failure can come after the result was already written as true.
 */
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/web/rest/Answer.h"

namespace web::rest {
namespace {

using shared::CDataContainer;

// The envelope as a tree of it would be written, which is what clients have always been given.
std::string asTree(bool result, const std::string& message, const CDataContainer& data) {
  // The members are written in the order in which they are set, so another order here would fail
  // the comparisons although the JSON would mean the same.
  CDataContainer tree;
  tree.set("result", result);
  tree.set("message", message);
  tree.set("data", data);
  return tree.serialize();
}

CDataContainer dataOf(const std::string& json) {
  return CDataContainer(json);
}

TEST(Answer, IsWrittenAsTheTreeOfTheEnvelope) {
  CDataContainer numbers;
  // JSON has no NaN, a third has no finite decimal form and the largest long long is not exact as
  // a double, so each would show a number written in another way than the tree's.
  numbers.set("nan", std::numeric_limits<double>::quiet_NaN());
  numbers.set("third", 1.0 / 3);
  numbers.set("big", std::numeric_limits<long long>::max());
  const std::vector<CDataContainer> cases{{},
                                          dataOf("[]"),
                                          dataOf(R"({"a":{"b":[1,"two",null,true]}})"),
                                          CDataContainer::from(std::string("a\"\\\n\u00e9")),
                                          numbers};
  for (const auto& data : cases) {
    // A quote, a backslash, a control character and a letter outside ASCII each put the escaping
    // of the message to the test.
    for (const std::string message : {"", "quote \" and \\ and \x01 and \u00e9"}) {
      EXPECT_EQ(generateAnswer(false, message, data)->wholeText(), asTree(false, message, data));
      EXPECT_EQ(generateError(message, data)->wholeText(), asTree(false, message, data));
    }
    EXPECT_EQ(generateSuccess(data)->wholeText(), asTree(true, "", data));
    // Here the data arrives already serialized and must go in as it is: escaping it again would
    // turn the object into a string.
    EXPECT_EQ(generateSuccessJson(data.serialize())->wholeText(), asTree(true, "", data));
    EXPECT_EQ(generateSuccessJson("a \"name\"", data.serialize())->wholeText(),
              generateSuccess("a \"name\"", data)->wholeText());
  }
  // asTree always writes a data member, so this form, which has none, is compared with a literal.
  EXPECT_EQ(generateErrorWithoutData("no \"table\"")->wholeText(), R"({"result":false,"message":"no \"table\""})");
}

TEST(Answer, SaysWhetherItSucceededAndHowItIsWritten) {
  const auto whole = generateSuccess("n", 1);
  EXPECT_TRUE(whole->succeeded());
  EXPECT_FALSE(whole->isInPieces());
  // The text that is already there must stay, since appendNext adds to the string and does not
  // replace it. It returns false because a whole answer is its own last piece.
  std::string text = "before ";
  EXPECT_FALSE(whole->appendNext(text));
  EXPECT_EQ(text, R"(before {"result":true,"message":"","data":{"n":1}})");
  EXPECT_EQ(whole->wholeText(), "");  // taken already

  for (const auto& failure : {generateError("no"), generateErrorWithoutData("no")}) {
    EXPECT_FALSE(failure->succeeded());
    EXPECT_FALSE(failure->isInPieces());
  }
  // A null answer counts as a failure.
  EXPECT_FALSE(isSuccess(nullptr));
}

TEST(Answer, InPiecesIsMadeAsItIsTakenAndCutShortByAFailure) {
  int made = 0;
  // The callback returns true while more is to come: its first call gives "[1", its second ",2",
  // and its third throws.
  const auto pages = [&made](std::string& text) {
    if (++made == 3)
      throw std::runtime_error("gone");
    text.append(made == 1 ? "[1" : ",2");
    return true;
  };
  const auto answer = generateSuccessJson("list", pages);
  EXPECT_EQ(made, 1);  // the first page, made at once
  EXPECT_TRUE(answer->succeeded());
  EXPECT_TRUE(answer->isInPieces());
  std::string text;
  EXPECT_TRUE(answer->appendNext(text));
  EXPECT_EQ(text, R"({"result":true,"message":"","data":{"list":[1)");
  EXPECT_TRUE(answer->appendNext(text));
  // The third read needs the third page, so the exception reaches the reader. The text taken by
  // then already says that the result is true, and it stays without its closing brackets.
  EXPECT_THROW(answer->appendNext(text), std::runtime_error);

  // A list of one page is one piece, and the pieces together are the answer made whole.
  const auto list = [](std::string& into) {
    into.append("[3]");
    return false;
  };
  EXPECT_EQ(generateSuccessJson("list", list)->wholeText(), generateSuccess("list", dataOf("[3]"))->wholeText());
  // The opening "[" is given apart from the callback, which adds the rest. The answer counts as in
  // pieces even though a single read takes all of it.
  const auto onePiece = generateSuccessInPieces("[", [](std::string& into) {
    into.push_back(']');
    return false;
  });
  EXPECT_TRUE(onePiece->isInPieces());
  text.clear();
  EXPECT_FALSE(onePiece->appendNext(text));
  EXPECT_EQ(text, R"({"result":true,"message":"","data":[]})");
}

// Each page holds about 64 KiB, or an item longer than that; an item gone meanwhile leaves neither text nor comma, and
// the pages together are the list made whole.
TEST(Answer, InPagesOfItemsIsTheListMadeWholeAPageAtATime) {
  // An empty string stands for an item that is gone: here first, between others and next to last.
  // The 70,000 letters are longer than a page of 65,536 bytes.
  const std::vector<std::string> items{"", std::string(70'000, 'a'), "", "1", "", "2"};
  // The second list comes to about 200,000 bytes with its commas, so it needs more than three
  // pages. The third has only items that are gone and must give an empty list.
  for (const auto& kept : {items, std::vector<std::string>(100'000, "3"), std::vector<std::string>(3, "")}) {
    std::vector<CDataContainer> whole;
    for (const auto& item : kept)
      if (!item.empty())
        whole.push_back(dataOf(item[0] == 'a' ? '"' + item + '"' : item));
    // The callback runs during the later reads, so the list that it refers to must outlive the
    // answer. It adds no comma, and adding nothing is how it says that an item is gone.
    const auto answer = generateSuccessInPages("list", kept.size(), [&kept](std::size_t index, std::string& text) {
      if (!kept[index].empty())
        text += kept[index][0] == 'a' ? '"' + kept[index] + '"' : kept[index];
    });
    std::string text;
    std::size_t longest = 0;
    for (auto more = true; more;) {
      const auto before = text.size();
      more = answer->appendNext(text);
      // Measured after each read, the last one included, since the read that returns false can
      // still add text.
      longest = std::max(longest, text.size() - before);
    }
    EXPECT_EQ(text, generateSuccess("list", whole)->wholeText()) << kept.size();
    // The bound of 73,728 bytes leaves room for the long item, 70,002 bytes with its quotes, and
    // for the envelope around it.
    EXPECT_LT(longest, 72 * 1024) << kept.size();
  }
}

}  // namespace
}  // namespace web::rest
