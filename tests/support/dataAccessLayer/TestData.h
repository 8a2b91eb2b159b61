#pragma once

#include <string>
#include <vector>

#include "server/dataAccessLayer/IDataAccessLayer.h"
#include "server/notification/NotificationCenter.h"
#include "support/database/TestDatabase.h"

namespace support {

/// A fresh database under a ready data access layer. While it lives, the service locator has that layer and a
/// notification centre, as in the running server.
class CTestData : public CTestDatabase {
public:
  explicit CTestData(Engine engine = kSqlite, const Settings& settings = {});
  ~CTestData();

  const boost::shared_ptr<dataAccessLayer::IDataAccessLayer>& layer() const { return m_layer; }
  const boost::shared_ptr<notification::CNotificationCenter>& center() const { return m_center; }

  /// Both return the new id. The plugin instance 1 is the System plugin.
  int addDevice(const std::string& name, int pluginId = 1) const;
  int addKeyword(int deviceId, const dataAccessLayer::IKeywordManager::IHistorizable& keyword) const;

  /// What was posted about the data since the last call, in order: "device Create lamp", "keyword Delete power",
  /// "acquisition 3 = 21.5", "summaries Hour Day", "event Started".
  std::vector<std::string> takeNotifications() const;

private:
  class CRecorder;

  const boost::shared_ptr<notification::CNotificationCenter> m_center;
  const boost::shared_ptr<CRecorder> m_recorder;
  const boost::shared_ptr<dataAccessLayer::IDataAccessLayer> m_layer;
};

/// The base of a suite of TEST_P, for INSTANTIATE_ON_BOTH_ENGINES.
class CDataOnBothEngines : public testing::TestWithParam<Engine> {
protected:
  CTestData m_data{GetParam()};
};

}  // namespace support
