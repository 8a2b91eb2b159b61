#include "server/database/DatabaseException.h"
#include "server/database/IConfigurationRequester.h"
#include "server/database/common/requesters/Table.h"
#include "shared/currentTime/Provider.h"

namespace database::common::requesters {
namespace {

using tables::kConfiguration;

CQuery::CFunction lower(const CSqlExpression& text) {
  return CQuery::CFunction("lower(", text, ")");
}

class CConfigurationRequester : public IConfigurationRequester {
public:
  CConfigurationRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor)
      : m_sections(engine, kConfiguration, std::move(floor)) {}

  boost::shared_ptr<entities::CConfiguration> findConfiguration(const std::string& section) const override {
    const Conditions exactly{{kConfiguration.section, section}};
    if (!m_sections.contains(exactly))
      return m_sections.readFirst(*m_sections.select({{lower(kConfiguration.section), lower(section)}}));
    if (auto found = m_sections.readFirst(*m_sections.select(exactly)))
      return found;
    // A damaged row must not pass for a missing one: the defaults that then apply have no login.
    throw CDatabaseException("Cannot read Configuration Section=" + section);
  }

  std::vector<boost::shared_ptr<entities::CConfiguration>> getConfigurations() const override {
    return m_sections.list({}, kConfiguration.section);
  }

  void updateConfiguration(const std::string& section, const std::string& value) override {
    m_sections.requireRoom();
    const auto query = m_sections.engine().newQuery();
    query->insertOrReplaceInto(kConfiguration, kConfiguration.section, kConfiguration.value,
                               kConfiguration.lastModificationDate);
    requireChange(
        m_sections.engine().queryStatement(query->values(section, value, shared::currentTime::Provider().now())));
  }

private:
  const CEntityTable<entities::CConfiguration> m_sections;
};

}  // namespace

boost::shared_ptr<IConfigurationRequester> makeConfigurationRequester(const Engine& engine,
                                                                      boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CConfigurationRequester>(engine, std::move(floor));
}

}  // namespace database::common::requesters

namespace database {

boost::shared_ptr<entities::CConfiguration> IConfigurationRequester::getConfiguration(
    const std::string& section) const {
  if (auto found = findConfiguration(section))
    return found;
  throw shared::exception::CEmptyResult(
      shared::concat("Cannot retrieve Configuration Section=", section, " in database"));
}

}  // namespace database
