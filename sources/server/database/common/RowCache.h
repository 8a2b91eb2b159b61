#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>

#include "server/database/Transaction.h"
#include "shared/plugin/vPluginApi/Enums.h"

namespace database::entities {
struct CDevice;
}

namespace database::common {

/// The rows that each value of a plugin needs, kept once read: a device by its plugin and name, and a keyword by its
/// device and name, with the summaries that it has for the periods of one hour. Any thread may call.
///
/// Every change to the devices, the keywords or the summaries goes through change(). What is kept goes when the change
/// begins, and again when its transaction ends, committed or rolled back. While a change is under way nothing is kept
/// or given out, as the database may then answer what does not last, and nothing read before it began is kept after.
class CRowCache {
public:
  using Device = boost::shared_ptr<const entities::CDevice>;
  using Time = boost::posix_time::ptime;

  /// What storing a value needs to know of its keyword.
  struct Keyword {
    int id;
    shared::plugin::vPluginApi::EKeywordDataType type;
    bool blacklist;
    shared::plugin::vPluginApi::EHistoryDepth historyDepth;
    Time hour;               // the start of the hour whose periods `summaries` tells of
    std::uint8_t summaries;  // a bit for each of kSummaryTypes that exists for them, 1 for the hour's
  };

  /// Where a read that may be kept began: only one that began while no change was under way, and that no change has
  /// followed, is kept.
  class CTicket {
  private:
    friend class CRowCache;
    explicit CTicket(std::optional<std::uint64_t> generation) : m_generation(generation) {}
    std::optional<std::uint64_t> m_generation;
  };

  /// Runs the change in a transaction, of its own or a savepoint of the caller's, and returns what it returns.
  template <typename Change>
  auto change(IDatabaseRequester& engine, const Change& change) {
    CTransaction transaction(engine);
    begin(transaction);
    if constexpr (std::is_void_v<decltype(change())>) {
      change();
      transaction.commit();
    } else {
      auto result = change();
      transaction.commit();
      return result;
    }
  }

  /// Taken before a read that is to be kept.
  CTicket ticket() const;

  /// The device, blacklisted or not; empty if it is not kept.
  Device device(int pluginId, const std::string& name) const;
  void keep(const CTicket& ticket, int pluginId, const std::string& name, Device device);

  /// The keyword, if it is kept and tells of the summaries of the hour that starts then.
  std::optional<Keyword> keyword(int deviceId, const std::string& name, const Time& hour) const;
  void keep(const CTicket& ticket, int deviceId, const std::string& name, const Keyword& keyword);

private:
  void begin(CTransaction& transaction);
  void forget();

  mutable std::mutex m_mutex;  // guards all below
  int m_changes = 0;           // under way
  std::uint64_t m_generation = 0;
  std::map<int, std::map<std::string, Device, std::less<>>> m_devices;    // by plugin, then name
  std::map<int, std::map<std::string, Keyword, std::less<>>> m_keywords;  // by device, then name
};

}  // namespace database::common
