#include <cmath>
#include <numeric>
#include <optional>

#include <boost/lexical_cast.hpp>
#include <gmock/gmock.h>

#include "shared/DataContainer.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/enumeration/ExtendedEnum.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/TempFolder.h"

namespace {

using namespace shared::exception;
using namespace std::string_literals;
using boost::posix_time::ptime;
using shared::CDataContainer;
using support::messageOf;
using testing::ElementsAre;
using testing::Pair;

VIRELO_ENUM(EColour, kRed, kGreen);

struct Point : shared::IDataContainable {
  void extractContent(CDataContainer& target) const override { target.set("x", x); }
  void fillFromContent(const CDataContainer& source) override { x = source.get<int>("x"); }
  int x = 0;
};

template <typename T>
T read(const std::string& json) {
  return CDataContainer(json).get<T>();
}

template <typename T>
std::string refusalOf(const std::string& json) {
  return messageOf<CException>([&] { read<T>(json); });
}

std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(DataContainer, ResolvesPaths) {
  const CDataContainer data(R"({"a":{"b":[10,{"c":true}]},"x/y":1,"v~1":2,"2.4.0":3,"n":null,"n":4})");
  for (const auto* path : {"", "a.b.0", "a.b.1.c", "x/y", "v~1", "n"})
    EXPECT_TRUE(data.exists(path)) << path;
  for (const auto* path : {"a.b.01", "a.b.2", "a.b.-", "a.x", "a.", "a.b.0.0", "a.b.4294967296", "2.4.0"})
    EXPECT_FALSE(data.exists(path)) << path;
  EXPECT_EQ(data.get<int>("2.4.0", CDataContainer::kWholeName), 3);
  EXPECT_TRUE(data.containsChild("a") && data.containsChildArray("a.b") && data.containsValue("a.b.0"));
  EXPECT_FALSE(data.containsChild("a.b") || data.containsChildArray("a") || data.containsValue("n"));
  EXPECT_TRUE(data.isNull("n"));
  EXPECT_EQ(messageOf<CInvalidParameter>([&] { data.isNull("a.x"); }), "Invalid parameter a.x : is not found");
  EXPECT_EQ(data.getWithDefault("a.x", 7), 7);
}

TEST(DataContainer, CreatesPathsForWriting) {
  const struct {
    const char *before, *path, *after;
  } cases[] = {{"{}", "x.y", R"({"x":{"y":1}})"},
               {"{}", "x.2", R"({"x":[null,null,1]})"},
               {R"({"x":{}})", "x.0", R"({"x":{"0":1}})"},
               {R"({"x":5})", "x.b", R"({"x":{"b":1}})"},
               {R"({"x":[0]})", "x.-", R"({"x":[0,1]})"},
               {"{}", "", R"({"":1})"},
               {"[5]", "0", R"({"0":1})"},
               {"{}", "20240101", R"({"20240101":1})"}};
  for (const auto& [before, path, after] : cases) {
    CDataContainer data(before);
    data.set(path, 1);
    EXPECT_EQ(data.serialize(), after);
  }

  CDataContainer data;
  EXPECT_THROW(data.set("a.b.1000001", 1), COutOfRange);
  EXPECT_THROW(data.set("a" + std::string(300, '.') + "b", 1), COutOfRange);
  EXPECT_THROW(data.setNull("a"), CInvalidParameter);
  EXPECT_TRUE(data.empty());
}

TEST(DataContainer, WritesAndReadsEveryValueType) {
  const ptime time({2020, 1, 2}, {3, 4, 5, 500});
  CDataContainer data;
  data.set("numbers", std::vector{20.0, 0.1, 1e21, std::nan(""), -HUGE_VAL});
  data.set("text", "\"\n\x01/é\0z"s);
  data.set("colours", std::vector<EColour>{EColour::kGreen});
  data.set("constant", EColour::kRed);
  data.set("times", std::vector{time, ptime({2020, 1, 2}), ptime()});
  data.set("points", std::vector{boost::make_shared<Point>()});
  data.set("big", ~0ULL);

  EXPECT_EQ(data.serialize(), R"({"numbers":[20.0,0.1,1e21,null,null],"text":"\"\n\u0001/é\u0000z",)"
                              R"("colours":["Green"],"constant":"Red",)"
                              R"("times":["20200102T030405.000500","20200102T000000","not-a-date-time"],)"
                              R"("points":[{"x":0}],"big":18446744073709551615})");
  EXPECT_EQ(data.get<std::string>("text"), "\"\n\x01/é\0z"s);
  EXPECT_EQ(data.get<EColour>("colours.0"), EColour::kGreen);
  EXPECT_TRUE(data.get<std::vector<ptime>>("times") == (std::vector{time, ptime({2020, 1, 2}), ptime()}));
  EXPECT_EQ(data.get<std::vector<boost::shared_ptr<Point>>>("points").size(), 1U);
  EXPECT_EQ(messageOf([&] { data.get<std::vector<int>>("big"); }), "Out of range big is not an array");
  EXPECT_EQ(messageOf([&] { data.get<ptime>("big"); }), "Out of range big can not be converted to string");
  for (const auto* text : {"", "T", "20201301T000000", "yesterday", "20200102T"})
    EXPECT_ANY_THROW(shared::dateTime::fromIsoString(text)) << text;
}

TEST(DataContainer, ConvertsBetweenKinds) {
  EXPECT_THAT(read<std::vector<int>>(R"([5,5.9,-5.9,"42",true])"), ElementsAre(5, 5, -5, 42, 1));
  EXPECT_THAT(read<std::vector<std::string>>("[21.5,0.1,-7,false]"),
              ElementsAre("21.5", "0.10000000000000001", "-7", "false"));
  EXPECT_THAT(read<std::vector<bool>>(R"(["TRUE","1",-3,"yes","2","",0.0])"),
              ElementsAre(true, true, true, false, false, false, false));
  EXPECT_THAT(read<std::vector<char>>(R"(["hello","",-2.9])"), ElementsAre('h', '\0', static_cast<char>(-2)));
  EXPECT_EQ(read<double>(R"("-Infinity")"), -HUGE_VAL);
  EXPECT_EQ(read<double>("0.9868011474609375e-5"), 0.9868011474609375e-5);
  EXPECT_THAT(read<std::vector<double>>("[0e90,-0.0E-30,0e308,1.5e300,-0,2.2e-338,0.000001e-320,1.8e308,9e308]"),
              ElementsAre(0, 0, 0, 1.5e300, 0, 0, 0, HUGE_VAL, HUGE_VAL));
  EXPECT_TRUE(std::signbit(read<double>("-0e50")));
  EXPECT_TRUE(std::signbit(read<double>("-2.20000002131492026e-338")));
  EXPECT_EQ(read<double>("0." + std::string(400, '0') + "1e20"), 0);
  EXPECT_EQ(read<double>("4.9406564584124654e-324"), 4.9406564584124654e-324);
  EXPECT_EQ(read<long long>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(read<double>("18446744073709551616"), 18446744073709551616.0);
}

TEST(DataContainer, RefusesWhatDoesNotFit) {
  EXPECT_EQ(refusalOf<int>("2147483648"), "Out of range 2147483648 is not assignable to int32");
  EXPECT_EQ(refusalOf<int>("3e9"), "Out of range 3e+09 is not assignable to int32");
  EXPECT_EQ(refusalOf<unsigned>("-1"), "Out of range -1 is not assignable to unsigned int/UInt32");
  EXPECT_EQ(refusalOf<char>("128"), "Out of range 128 is not assignable to char/int8");
  EXPECT_EQ(refusalOf<long long>("9223372036854775808.0"),
            "Out of range 9.22337e+18 is not assignable to int64 : overflow");
  EXPECT_EQ(refusalOf<float>("1e39"), "Out of range 1e+39 is not assignable to float/single");
  EXPECT_EQ(refusalOf<int>("null"), "Invalid parameter Value is not a valid type");
  EXPECT_THROW(read<int>(R"("4x2")"), boost::bad_lexical_cast);
  EXPECT_THROW(read<unsigned>(R"("-1")"), boost::bad_lexical_cast);
  EXPECT_THROW(read<unsigned char>(R"("hello")"), boost::bad_lexical_cast);
  EXPECT_THROW(CDataContainer::from(std::nan("")).get<int>(), COutOfRange);
}

TEST(DataContainer, ListsAndSearchesMembers) {
  const CDataContainer data(R"({"m":{"b":true,"a":1},"v":{"2.4":1}})");
  EXPECT_THAT(data.getKeys("m"), ElementsAre("b", "a"));
  EXPECT_THAT(data.getAsMap("m"), ElementsAre(Pair("a", "1"), Pair("b", "true")));
  EXPECT_THAT(data.getAsMap("v", CDataContainer::kWholeName), ElementsAre(Pair("2.4", "1")));
  EXPECT_THROW(data.getAsMap("v"), CInvalidParameter);
  EXPECT_TRUE(data.getAsMap("missing").empty());
  EXPECT_EQ(data.findChild("", [](const auto& child) { return child.exists("a"); }).serialize(),
            R"({"m":{"b":true,"a":1}})");
  EXPECT_THROW(data.findChild("m", [](const auto&) { return false; }), CEmptyResult);
}

TEST(DataContainer, Merges) {
  const auto merged = [](const char* target, const char* source) {
    CDataContainer data(target);
    data.mergeFrom(CDataContainer(source));
    return data.serialize();
  };
  EXPECT_EQ(merged(R"({"a":1,"b":[1,2],"c":{"d":0,"f":9},"z":0})", R"({"a":5,"b":[3],"c":{"d":1},"e":2})"),
            R"({"a":5,"b":[1,2,3],"c":{"d":1,"f":9},"z":0,"e":2})");
  EXPECT_EQ(merged(R"({"a":1.5,"b":1,"c":"x","d":false})", R"({"a":7,"b":"42","c":true,"d":"true"})"),
            R"({"a":7,"b":42,"c":"true","d":true})");
  EXPECT_THROW(merged(R"({"a":1})", R"({"a":"x"})"), boost::bad_lexical_cast);
  for (const auto* source : {R"({"n":1})", R"({"a":[1]})", R"({"a":{}})", R"({"a":null})", "[]"})
    EXPECT_THROW(merged(R"({"a":1,"n":null})", source), CInvalidParameter) << source;
}

TEST(DataContainer, CopiesAreIndependentAndMayContainThemselves) {
  CDataContainer data(R"({"a":1})");
  const auto copy = data;
  data.set("self", data);
  data.mergeFrom(data);
  EXPECT_EQ(data.serialize(), R"({"a":1,"self":{"a":1}})");
  EXPECT_EQ(copy.serialize(), R"({"a":1})");
}

TEST(DataContainer, MalformedTextLeavesItEmpty) {
  CDataContainer data(nested(256));
  EXPECT_EQ(messageOf<CJSONParse>([&] { data.deserialize(""); }),
            "Error parsing JSON data The document is empty. : (0)");
  EXPECT_TRUE(data.empty());
  for (const auto& text : {"{} x"s, R"({"a":["long enough to be on the heap",)"s, nested(257), nested(1'000'000)}) {
    EXPECT_THROW(data.deserialize(text), CJSONParse);
    EXPECT_THROW(boost::lexical_cast<CDataContainer>(text), boost::bad_lexical_cast);
  }
  EXPECT_EQ(boost::lexical_cast<CDataContainer>(R"({ "a": 1 })"), CDataContainer(R"({"a":1})"));
}

// Each text as serialize() writes it, whether it is copied as it is or goes through the writer.
TEST(DataContainer, AppendsTextAsItWouldSerialize) {
  for (const auto& text : {""s, "plain é 🏠"s, R"(" \ /)"s, "\x01\b\t\n\f\r\x1f\x7f\u2028"s, "a\0b"s}) {
    std::string json = "[";
    CDataContainer::appendJson(json, text);
    EXPECT_EQ(json, "[" + CDataContainer::from(text).serialize()) << text;
  }
  for (const auto& text :
       {R"({"a":[1,-2,0,true,false,null,"\"\\\b\f\n\r\t\u0001\u001F"],"a":{},"b":[[]]})"s, R"( {"a" : 1} )"s,
        R"([1.5])"s, R"([-0])"s, R"([1E2])"s, R"([12345678901234567890])"s, R"(["\u001f"])"s, R"(["\u0009"])"s,
        R"(["\/"])"s, R"(["\u00e9"])"s, "\"a\"\0 junk"s, nested(256), nested(65),
        R"([0.1,-0.0,1.0,1e-7,1e21,5e-324,1.7976931348623157e308,0.30000000000000004,-12.25,123456789012345678])"s,
        R"([1.50,1e0,1.5e+2,1E2,0.10,-1e-400,0.30000000000000005,2.2250738585072011e-308,1234567890123456789])"s,
        R"({"a":{"b":[1.5,{"c":-0.5}]},"d":2.5})"s, R"({"min":-10.5,"max":40.25})"s, "1.5"s, "-0.5e1"s}) {
    std::string json = "[";
    CDataContainer::appendCompact(json, text);
    EXPECT_EQ(json, "[" + CDataContainer(text).serialize()) << text;
  }
  for (const auto& text :
       {""s, "[01]"s, "[1,]"s, R"({"a":)"s, nested(257), "[1.]"s, "[.5]"s, "[-]"s, "[1e]"s, "[1.5.5]"s, "[1.2.5]"s,
        "[-1.-5]"s, "[00.5]"s, "[+1.5]"s, "[0x1p3]"s, "[1.5-]"s, "[1e400]"s}) {
    std::string json = "[";
    EXPECT_THROW(CDataContainer::appendCompact(json, text), CJSONParse) << text;
    EXPECT_EQ(json, "[");
  }
}

// A number with a fraction is copied only where the writer would write it the same: decimals that a double holds
// exactly, of every length up to 17 digits and more, beside others of a few digits, each with its sign and with its
// point at every place.
TEST(DataContainer, CopiesANumberOnlyAsTheWriterWritesIt) {
  std::vector<std::string> numbers{"0.5",
                                   "0.05",
                                   "0.005",
                                   "0.0000005",
                                   "9007199254740.992",
                                   "900719925474.0993",
                                   "123456789012.345",
                                   "0.30000000000000004",
                                   "1.00",
                                   "10.0",
                                   "0.1",
                                   "1e-7"};
  for (std::uint64_t digits : {1ULL,
                               5ULL,
                               25ULL,
                               125ULL,
                               3125ULL,
                               48828125ULL,
                               30517578125ULL,
                               762939453125ULL,
                               7450580596923828125ULL,
                               4025ULL,
                               105ULL,
                               2150ULL,
                               99999999999999ULL,
                               999999999999999ULL,
                               1000000000000005ULL,
                               12345ULL,
                               7ULL,
                               8ULL,
                               375ULL,
                               9007199254740993ULL}) {
    const auto text = std::to_string(digits);
    for (std::size_t point = 0; point <= text.size(); ++point)
      numbers.push_back(point == 0 ? "0." + text : text.substr(0, point) + "." + text.substr(point));
  }
  for (int count = 0; count < 2000; ++count)
    numbers.push_back(std::to_string(count / 40) + "." + std::to_string(count % 40 + 1));
  for (const auto& number : numbers) {
    for (const auto& text : {"[" + number + "]", "[-" + number + "]"}) {
      std::string json;
      try {
        CDataContainer::appendCompact(json, text);
      } catch (const CJSONParse&) {
        json = "refused";
      }
      std::string serialized;
      try {
        serialized = CDataContainer(text).serialize();
      } catch (const CJSONParse&) {
        serialized = "refused";
      }
      EXPECT_EQ(json, serialized) << text;
    }
  }
}

std::string compact(const std::string& text) {
  std::string json;
  try {
    CDataContainer::appendCompact(json, text);
  } catch (const CJSONParse&) {
    return "refused";
  }
  return json;
}

std::string serialized(const std::string& text) {
  try {
    return CDataContainer(text).serialize();
  } catch (const CJSONParse&) {
    return "refused";
  }
}

// Texts are looked at eight bytes at a time: a byte to escape, and the bytes that are next to one in value, stand at
// every place in a word and across two, beside each other.
TEST(DataContainer, FindsEachByteToEscapeWhereverItStands) {
  const std::string bytes("\"\\\0\x01\x1f !#[]\x7f\x80\xff", 13);
  for (const char first : bytes) {
    for (const char second : bytes) {
      for (std::size_t before = 0; before < 10; ++before) {
        const auto text = std::string(before, 'a') + first + second + std::string(9 - before, 'b');
        std::string json;
        CDataContainer::appendJson(json, text);
        ASSERT_EQ(json, CDataContainer::from(text).serialize()) << testing::PrintToString(text);
        const auto member = R"({"a":")" + text + R"("})";
        ASSERT_EQ(compact(member), serialized(member)) << testing::PrintToString(member);
        const bool isAscii = (first & 0x80) == 0 && (second & 0x80) == 0;
        ASSERT_EQ(CDataContainer::isCompactAscii(member), isAscii && compact(member) == member)
            << testing::PrintToString(member);
      }
    }
  }
  // Plain ASCII is written as appendJson writes it, at any length, within its room, and a byte that is not leaves the
  // text to it.
  const auto writtenPlain = [](const std::string& text) -> std::optional<std::string> {
    std::string room(text.size() + 3, '#');
    const auto* const end = CDataContainer::writePlainAscii(room.data(), text);
    EXPECT_EQ(room.back(), '#') << testing::PrintToString(text);
    if (!end)
      return std::nullopt;
    return room.substr(0, static_cast<std::size_t>(end - room.data()));
  };
  for (std::size_t length = 1; length <= 25; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char byte : bytes + "a~") {
        auto text = std::string(length, 'a');
        std::iota(text.begin(), text.end(), 'A');
        text[at] = byte;
        std::string json;
        CDataContainer::appendJson(json, text);
        const bool isPlain = static_cast<unsigned char>(byte) >= 0x20 && static_cast<unsigned char>(byte) < 0x80 &&
                             byte != '"' && byte != '\\';
        ASSERT_EQ(writtenPlain(text), isPlain ? std::optional(json) : std::nullopt) << testing::PrintToString(text);
      }
    }
  }
  EXPECT_EQ(writtenPlain({}), R"("")");
}

// A container's text is looked at as far as the closer that it must end with: each piece of a document, as it is and
// closed, is copied or refused as parsing and writing it again would. The pieces are looked at in room of their size,
// where the sanitizers see a look past them.
TEST(DataContainer, CopiesOrRefusesEachPieceOfADocumentAsParsingItWould) {
  const std::string document = R"({"a":[12,-2.5,0.25,true,false,null,"x\n\u0001y",{},[]],"b":{"c":"d"}})";
  for (std::size_t begin = 0; begin <= document.size(); ++begin) {
    for (std::size_t size = 0; begin + size <= document.size(); ++size) {
      const auto piece = document.substr(begin, size);
      for (const auto& text : {piece, piece + "]", piece + "}"}) {
        const std::vector<char> room(text.begin(), text.end());
        const std::string_view bytes(room.data(), room.size());
        std::string json;
        try {
          CDataContainer::appendCompact(json, bytes);
        } catch (const CJSONParse&) {
          json = "refused";
        }
        ASSERT_EQ(json, serialized(text)) << text;
        ASSERT_EQ(CDataContainer::isCompactAscii(bytes), json == text) << text;
      }
    }
  }
}

TEST(DataContainer, UsesFilesAndReportsTheirFailures) {
  const support::CTempFolder folder;
  const auto file = (folder / "data.json").string();
  CDataContainer data;

  support::writeFile(file, "\xFF\xFE[\0\"\0\xE9\0\"\0]\0"s);
  data.deserializeFromFile(file);
  data.serializeToFile(file);
  EXPECT_EQ(support::readFile(file), R"(["é"])");

  for (const auto& content : {""s, "{"s, nested(100'000)}) {
    support::writeFile(file, content);
    EXPECT_THROW(data.deserializeFromFile(file), CJSONParse);
  }
  EXPECT_THROW(data.deserializeFromFile(folder.path().string()), CException);
  EXPECT_THROW(data.deserializeFromFile(file + ".missing"), CException);
  EXPECT_THROW(data.serializeToFile("/dev/full"), CException);
}

TEST(DataContainer, PrintsIndentedForTheLog) {
  std::ostringstream line;
  CDataContainer(R"({"a":[1]})").printToLog(line);
  EXPECT_EQ(line.str(), "\n{\n    \"a\": [\n        1\n    ]\n}");
}

}  // namespace
