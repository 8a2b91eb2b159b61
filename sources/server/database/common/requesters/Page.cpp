/*
 * Stores and reads pages through one table object on kPage, built with the floor, so that adds and
 * updates pass its room check while reads and removals do not. Each call builds its row or
 * conditions and leaves the statement to the table; a change that must hit a row hands its count
 * to requireChange().
 */
#include "server/database/IPageRequester.h"
#include "server/database/common/requesters/Table.h"

namespace database::common::requesters {
namespace {

using tables::kPage;

CTable::Row rowOf(const std::string& name, int pageOrder) {
  return {{kPage.name, name}, {kPage.pageOrder, pageOrder}};
}

class CPageRequester : public IPageRequester {
public:
  CPageRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor)
      : m_pages(engine, kPage, std::move(floor)) {}

  int addPage(const entities::CPage& page) override {
    const auto row = rowOf(page.name(), page.pageOrder());
    // A page that brings its id keeps it, and insertWithId() then advances the table's id
    // sequence; otherwise the engine picks the id.
    return page.id.isDefined() ? m_pages.insertWithId(page.id(), row) : m_pages.insert(row);
  }

  int addPage(const std::string& name, int pageOrder) override { return m_pages.insert(rowOf(name, pageOrder)); }

  boost::shared_ptr<entities::CPage> getPage(int pageId) const override {
    return m_pages.get({{kPage.id, pageId}}, "Cannot retrieve Page Id=", pageId, " in database");
  }

  boost::shared_ptr<entities::CPage> findPage(int pageId) const override {
    // Null when there is no such page, where getPage() throws CEmptyResult.
    return m_pages.readFirst(*m_pages.select({{kPage.id, pageId}}));
  }

  std::vector<boost::shared_ptr<entities::CPage>> getPages() const override {
    // The id settles ties: pages 7 and 3 that share pageOrder 1 come as 3, 7.
    return m_pages.list({}, kPage.pageOrder, CQuery::kAsc, kPage.id);
  }

  JsonPages getPagesAsJson() const override {
    return m_pages.listAsJsonPages({}, {}, kPage.pageOrder, CQuery::kAsc, kPage.id);
  }

  void updatePage(int pageId, const std::string& name, int pageOrder) override {
    requireChange(m_pages.update(rowOf(name, pageOrder), {{kPage.id, pageId}}));
  }

  void removePage(int pageId) override { requireChange(m_pages.remove({{kPage.id, pageId}})); }

  // No conditions means every row; the count is dropped, so an empty table is no error.
  void removeAllPages() override { m_pages.remove({}); }

private:
  const CEntityTable<entities::CPage> m_pages;
};

}  // namespace

boost::shared_ptr<IPageRequester> makePageRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CPageRequester>(engine, std::move(floor));
}

}  // namespace database::common::requesters
