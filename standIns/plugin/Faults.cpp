#include "Faults.h"

#include <cstdlib>
#include <iostream>

namespace standIn {

void CFaults::configure(const shared::CDataContainer& configuration, const std::string& device) {
  m_device = device;
  m_counters.clear();

  const auto fault = configuration.getWithDefault("fault", std::string());
  if (fault == "crash") {
    std::cerr << "crashing as asked" << std::endl;
    std::_Exit(3);
  }
  if (fault == "hang")
    m_server.hangUp();
  else if (fault == "garbage")
    sendGarbage();
  else if (fault == "flood")
    startFlood(configuration);
}

void CFaults::sendNextNumber() {
  m_server.historize(m_device, m_counters, std::to_string(++m_lastNumber));
}

void CFaults::sendGarbage() const {
  shared::communication::CQueueLink link(shared::communication::kPluginProtocol, m_server.queueId());
  for (const std::size_t size : {1, 1000, 250000})
    link.send(std::string(size, '\xff'));
}

void CFaults::startFlood(const shared::CDataContainer& configuration) {
  m_floodCount = configuration.getWithDefault("floodCount", 0LL);
  m_lastNumber = 0;
  for (int index = 1; index <= configuration.getWithDefault("floodWidth", 1); ++index)
    m_counters.push_back({"counter" + std::to_string(index), "count", "data.units.noUnit", "Numeric", "Get"});
  m_server.declareKeywords(m_device, m_counters);
}

}  // namespace standIn
