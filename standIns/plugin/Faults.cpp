/*
 * Misbehaves towards the server in the way that the configuration names. Most faults happen at
 * once inside configure(), but a flood is only prepared there: the plugin's main loop then asks
 * how long it may wait and sends one number at a time, so that messages from the server are still
 * read in between. Each new configuration ends a running flood, because it empties the list of
 * counters.
 */
#include "Faults.h"

#include <algorithm>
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
  else if (fault == "declare")
    declareMany(configuration.getWithDefault("declareCount", 1));
}

boost::posix_time::time_duration CFaults::untilNextNumber() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_nextNumber - std::chrono::steady_clock::now());
  // A number that is overdue gives a negative rest, which becomes a wait of 0. Parts of a
  // millisecond are cut off, so the wait can end slightly early; sendNextNumber() then does
  // nothing.
  return boost::posix_time::milliseconds(std::max<long long>(left.count(), 0));
}

void CFaults::sendNextNumber() {
  const auto now = std::chrono::steady_clock::now();
  if (now < m_nextNumber)
    return;
  // Keeps the rhythm without catching up in a burst. With a period of 100 ms and a number due at
  // 1000, sending at 1030 makes the next due at 1100, but sending at 1250 makes it due at 1250.
  m_nextNumber = std::max(m_nextNumber + m_period, now);
  auto value = std::to_string(++m_lastNumber);
  // Pads but never cuts: with a size of 5, 42 gets three blanks, while 123456 stays whole.
  if (value.size() < m_valueSize)
    value.resize(m_valueSize, ' ');
  m_server.historize(m_device, m_counters, value);
  if (m_lastNumber == m_floodCount)  // for whoever waits for the whole flood while the server cannot store it
    std::cout << "Flood sent : " << m_lastNumber << std::endl;
}

void CFaults::sendGarbage() const {
  // A second link to the same queue, since CServer::send() takes only well-formed messages.
  shared::communication::CQueueLink link(shared::communication::kPluginProtocol, m_server.queueId());
  for (const std::size_t size : {1, 1000, 250000})
    link.send(std::string(size, '\xff'));
}

void CFaults::startFlood(const shared::CDataContainer& configuration) {
  m_floodCount = configuration.getWithDefault("floodCount", 0LL);
  m_lastNumber = 0;
  m_valueSize = static_cast<std::size_t>(configuration.getWithDefault("floodSize", 0));
  m_period = std::chrono::milliseconds(configuration.getWithDefault("floodPeriodMilliseconds", 0));
  m_nextNumber = std::chrono::steady_clock::now();
  for (int index = 1; index <= configuration.getWithDefault("floodWidth", 1); ++index)
    m_counters.push_back({"counter" + std::to_string(index), "count", "data.units.noUnit", "Numeric", "Get"});
  m_server.declareKeywords(m_device, m_counters);
}

void CFaults::declareMany(int count) const {
  std::vector<Keyword> keywords;
  keywords.reserve(count);
  for (int index = 1; index <= count; ++index)
    keywords.push_back({"keyword" + std::to_string(index), "count", "data.units.noUnit", "Numeric", "Get"});
  m_server.declareKeywords(m_device, keywords);
  m_tell("declared " + std::to_string(count));  // the server handles a plugin's messages in order
}

}  // namespace standIn
