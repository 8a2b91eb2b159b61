/*
 * Puts a data access layer and a notification centre over a test database and turns what is posted
 * into short texts. A recorder observes the centre, describes each notification as it arrives and
 * keeps the lines until a test takes them. The constructor registers the centre and then the layer
 * with the service locator, and the destructor removes them in reverse.
 */
#include "support/dataAccessLayer/TestData.h"

#include <mutex>
#include <utility>

#include "server/dataAccessLayer/DataAccessLayer.h"
#include "server/notification/acquisition/Notification.h"
#include "server/notification/summary/Notification.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"

namespace support {
namespace {

namespace entities = database::entities;
using namespace notification;
using shared::concat;

/// Empty for a notification that is not about the data.
std::string describe(const INotification* posted) {
  // A cast to another type gives null, so the first type that fits decides the text. A null
  // pointer fits none and ends as an empty text.
  if (const auto* device = dynamic_cast<const change::CNotification<entities::CDevice>*>(posted))
    return concat("device ", device->getChangeType(), " ", device->getPayload()->name());
  if (const auto* keyword = dynamic_cast<const change::CNotification<entities::CKeyword>*>(posted))
    return concat("keyword ", keyword->getChangeType(), " ", keyword->getPayload()->name());
  if (const auto* value = dynamic_cast<const acquisition::CNotification*>(posted))
    return concat("acquisition ", value->getKeywordId(), " = ", value->getAcquisition()->value());
  if (const auto* event = dynamic_cast<const basic::CNotification<entities::CEventLogger>*>(posted))
    return concat("event ", event->getPayload()->code());
  if (const auto* summaries = dynamic_cast<const summary::CNotification*>(posted)) {
    // A notification without summaries still gives the line "summaries", so it is recorded too.
    std::string text = "summaries";
    for (const auto& summary : summaries->getSummaries())
      text += " " + summary->type().toString();
    return text;
  }
  return {};
}

}  // namespace

class CTestData::CRecorder : public IObserver {
public:
  void observe(const boost::shared_ptr<INotification>& posted) override {
    const std::lock_guard lock(m_mutex);
    // An empty description is dropped here, so unrelated notifications don't show up in a test's
    // expected list.
    if (auto line = describe(posted.get()); !line.empty())
      m_lines.push_back(std::move(line));
  }

  std::vector<std::string> take() {
    const std::lock_guard lock(m_mutex);
    // Leaves an empty list behind under the same lock, so a line posted meanwhile is neither lost
    // nor returned twice.
    return std::exchange(m_lines, {});
  }

private:
  std::mutex m_mutex;  // guards m_lines
  std::vector<std::string> m_lines;
};

CTestData::CTestData(Engine engine, const Settings& settings)
    : CTestDatabase(engine, settings),
      m_center(boost::make_shared<CNotificationCenter>()),
      m_recorder(boost::make_shared<CRecorder>()),
      m_layer(boost::make_shared<dataAccessLayer::CDataAccessLayer>(provider())) {
  // The recorder is registered before the locator hands out the centre, so it misses nothing
  // posted by those who find it there.
  m_center->registerObserver(m_recorder);
  shared::CServiceLocator::instance().push(m_center);
  shared::CServiceLocator::instance().push(m_layer);
}

CTestData::~CTestData() {
  // The members are still alive here, so the locator lets go of both before they and the database
  // are destroyed.
  shared::CServiceLocator::instance().remove(m_layer);
  shared::CServiceLocator::instance().remove(m_center);
}

int CTestData::addDevice(const std::string& name, int pluginId) const {
  return m_layer->getDeviceManager()->createDevice(pluginId, name, "", "", "", {})->id();
}

int CTestData::addKeyword(int deviceId, const dataAccessLayer::IKeywordManager::IHistorizable& keyword) const {
  m_layer->getKeywordManager()->addKeyword(deviceId, keyword);
  // The id is found by reading the keyword back by its device and name, so the name must be unique
  // within the device.
  return m_layer->getKeywordManager()->getKeyword(deviceId, keyword.getKeyword())->id();
}

std::vector<std::string> CTestData::takeNotifications() const {
  return m_recorder->take();
}

}  // namespace support
