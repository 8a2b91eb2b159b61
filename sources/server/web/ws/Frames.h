#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "server/database/entities/Entities.h"
#include "shared/DataContainer.h"
#include "shared/enumeration/ExtendedEnum.h"

namespace task {
class IInstance;
}

namespace web::ws {

/// What travels over the websocket: one JSON object whose "type" says what else it holds. The classes below add
/// nothing but a way to fill it, so they may be held as this one.
class CFrameBase {
public:
  VIRELO_ENUM(EFrameType, kAcquisitionFilter, kAcquisitionUpdate, kAcquisitionSummaryUpdate, kDeviceNew, kLogEventNew,
              kTaskUpdateNotification, kIsAlive, kTimeNotification, kKeywordDeleted, kDeviceDeleted, kKeywordNew,
              kDeviceBlackListed);

  explicit CFrameBase(const EFrameType& type) { m_content.set("type", type); }
  /// Throws CJSONParse.
  explicit CFrameBase(const std::string& text) : m_content(text) {}

  bool hasType() const { return m_content.exists("type"); }
  /// Throws when there is none, or its name is unknown.
  EFrameType getType() const { return m_content.get<EFrameType>("type"); }
  std::string serialize() const { return m_content.serialize(); }

protected:
  shared::CDataContainer m_content;
};

/// From the client: the keywords whose acquisitions it wants; none means all.
class CAcquisitionFilterFrame : public CFrameBase {
public:
  explicit CAcquisitionFilterFrame(const CFrameBase& received) : CFrameBase(received) {}

  /// Throws unless the data is a list of integers.
  std::vector<int> getKeywordIds() const { return m_content.get<std::vector<int>>("data"); }
};

struct CIsAliveFrame : CFrameBase {
  CIsAliveFrame() : CFrameBase(EFrameType::kIsAlive) {}
};

struct CTimeNotificationFrame : CFrameBase {
  explicit CTimeNotificationFrame(const boost::posix_time::ptime& time);
};

struct CAcquisitionUpdateFrame : CFrameBase {
  explicit CAcquisitionUpdateFrame(const database::entities::CAcquisition& acquisition);
};

struct CAcquisitionSummaryUpdateFrame : CFrameBase {
  explicit CAcquisitionSummaryUpdateFrame(
      const std::vector<boost::shared_ptr<database::entities::CAcquisitionSummary>>& summaries);
};

struct CLogEventFrame : CFrameBase {
  explicit CLogEventFrame(const database::entities::CEventLogger& entry);
};

struct CTaskUpdateNotificationFrame : CFrameBase {
  explicit CTaskUpdateNotificationFrame(const task::IInstance& run);
};

template <typename Record, CFrameBase::EFrameType::Value kType>
struct CChangeFrame : CFrameBase {
  explicit CChangeFrame(const Record& record) : CFrameBase(kType) {
    m_content.set(std::is_same_v<Record, database::entities::CDevice> ? "data.device" : "data.keyword", record);
  }
};

using CNewDeviceFrame = CChangeFrame<database::entities::CDevice, CFrameBase::EFrameType::kDeviceNew>;
using CDeviceDeletedFrame = CChangeFrame<database::entities::CDevice, CFrameBase::EFrameType::kDeviceDeleted>;
using CDeviceBlackListedFrame = CChangeFrame<database::entities::CDevice, CFrameBase::EFrameType::kDeviceBlackListed>;
using CKeywordNewFrame = CChangeFrame<database::entities::CKeyword, CFrameBase::EFrameType::kKeywordNew>;
using CKeywordDeletedFrame = CChangeFrame<database::entities::CKeyword, CFrameBase::EFrameType::kKeywordDeleted>;

/// Nothing for a JSON text without "type". Throws for a text that is no JSON, or names no type of frame.
std::optional<CFrameBase> parseClientFrame(const std::string& text);

}  // namespace web::ws
