#include <gmock/gmock.h>

#include "shared/DataContainer.h"
#include "shared/exception/Exception.h"
#include "shared/plugin/vPluginApi/configuration/File.h"
#include "support/Expectations.h"

namespace {

using shared::CDataContainer;
using shared::plugin::vPluginApi::configuration::CFile;

TEST(ConfigurationFile, IsReadFromAConfigurationAndWrittenBackUnchanged) {
  const std::string json =
      R"({"name":"a.bin","size":3,"type":"application/octet-stream","lastModified":"20200115T103000","content":"AP8K"})";

  const auto file = CDataContainer(R"({"firmware":)" + json + "}").get<CFile>("firmware");

  EXPECT_EQ(file.getDecodedContent(), std::string("\0\xff\n", 3));
  EXPECT_EQ(CDataContainer::from(file).serialize(), json);
}

TEST(ConfigurationFile, RefusesAMissingMemberAndASizeOutOfRange) {
  CFile file;
  EXPECT_EQ(support::messageOf([&] { file.fillFromSerializedString(R"({"name":"a","size":1})"); }),
            "Invalid parameter type : is not found");
  EXPECT_THROW(file.fillFromSerializedString(R"({"name":"b","size":4294967296})"), shared::exception::COutOfRange);
  EXPECT_EQ(file.getName(), "b");
  EXPECT_EQ(file.getSize(), 1U);
}

}  // namespace
