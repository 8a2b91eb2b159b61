#include <locale>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gmock/gmock.h>

#include "shared/exception/Exception.h"
#include "shared/plugin/vPluginApi/StandardCapacities.h"
#include "shared/plugin/vPluginApi/historization/Enums.h"
#include "shared/plugin/vPluginApi/historization/SingleHistorizableData.h"

namespace {

using namespace shared::plugin::vPluginApi;
using boost::posix_time::ptime;
using historization::CSingleHistorizableData;
using historization::ECurtainCommand;

template <typename T>
CSingleHistorizableData<T> keywordOf(const T& value = T()) {
  return {"keyword", CStandardCapacities::Text(), EKeywordAccessMode::kGet, value};
}

/// Each pair is a text to read, and what is then written.
template <typename T>
void expectReadings(std::initializer_list<std::pair<const char*, const char*>> readings) {
  auto keyword = keywordOf<T>();
  for (const auto& [text, written] : readings) {
    keyword.setFromString(text);
    EXPECT_EQ(keyword.formatValue(), written) << "from \"" << text << '"';
  }
}

template <typename Exception = boost::bad_lexical_cast, typename T>
void expectRefusals(const T& value, std::initializer_list<const char*> texts) {
  auto keyword = keywordOf(value);
  for (const auto* text : texts) {
    EXPECT_THROW(keyword.setFromString(text), Exception) << '"' << text << '"';
    EXPECT_TRUE(keyword.get() == value) << "after \"" << text << '"';
  }
}

TEST(ValueText, OfABool) {
  expectReadings<bool>({{"1", "1"}, {"0", "0"}, {"TRUE", "1"}, {"yes", "0"}, {"True", "1"}, {" 1", "0"}, {"", "0"}});
}

TEST(ValueText, OfAnIntDropsTheFractionAndStopsAtTheBounds) {
  expectReadings<int>({{"+5", "5"}, {"007", "7"}, {"2147483646", "2147483646"}, {"12.7", "12"}, {"-0.9", "0"}});
  expectReadings<int>({{"1e3", "1000"}, {"2147483648", "2147483647"}, {"-inf", "-2147483648"}, {"nan", "0"}});
  expectRefusals(3, {"12abc", " 12", ""});
}

TEST(ValueText, OfTheOtherIntegers) {
  expectReadings<unsigned int>({{"16777215", "16777215"}, {"-1", "4294967295"}, {"-0", "0"}});
  expectRefusals(3U, {"4294967296", "1.5"});
  expectReadings<long long>({{"9223372036854775807", "9223372036854775807"}, {"-12", "-12"}});
  expectRefusals(3LL, {"9223372036854775808", "1.5"});
}

TEST(ValueText, OfADoubleHasSixDigits) {
  expectReadings<double>({{"21.50", "21.5"}, {"1e5", "100000"}, {"1234567", "1.23457e+06"}, {".5", "0.5"}});
  expectReadings<double>({{"0.00001234", "1.234e-05"}, {"1.", "1"}, {"-0", "-0"}, {"INF", "inf"}, {"-nan", "-nan"}});
  expectRefusals(2.5, {"1e", "1,5", "0x10", "1 ", ""});
}

TEST(ValueText, OfATextAndOfAContainer) {
  expectReadings<std::string>({{" a\tb ", " a\tb "}, {"", ""}});
  expectReadings<shared::CDataContainer>({{R"( { "a" : 1 } )", R"({"a":1})"}});
  expectRefusals(shared::CDataContainer(R"({"b":2})"), {R"({ "a" : 1 } x)", "{", ""});
}

TEST(ValueText, OfATimeIsReadAndWrittenInDifferentForms) {
  expectReadings<ptime>({{"20200115T103000", "2020-Jan-15 10:30:00"},
                         {"20200105T090807.25", "2020-Jan-05 09:08:07.250000"},
                         {"not-a-date-time", "not-a-date-time"},
                         {"+infinity", "+infinity"},
                         {"-infinity", "-infinity"},
                         {"minimum-date-time", "1400-Jan-01 00:00:00"}});
  const ptime time(boost::gregorian::date(2001, 2, 3));
  expectRefusals(time, {"2020-Jan-15 10:30:00", ""});
  expectRefusals<std::out_of_range>(time, {"20200115", "20200230T000000"});
}

TEST(ValueText, OfAnEnumerationIsItsName) {
  expectReadings<ECurtainCommand>({{"open", "Open"}, {"CLOSE", "Close"}});
  expectRefusals<shared::exception::COutOfRange>(ECurtainCommand(ECurtainCommand::kOpen), {"opened", "1", ""});
}

TEST(ValueText, IsWrittenAlikeInEveryLocale) {
  struct Continental : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const auto previous = std::locale::global(std::locale(std::locale::classic(), new Continental));

  EXPECT_EQ(keywordOf(1234.5).formatValue(), "1234.5");
  EXPECT_EQ(keywordOf(1234567).formatValue(), "1234567");
  EXPECT_EQ(keywordOf(ptime(boost::gregorian::date(2020, 1, 15), boost::posix_time::milliseconds(250))).formatValue(),
            "2020-Jan-15 00:00:00.250000");

  std::locale::global(previous);
}

}  // namespace
