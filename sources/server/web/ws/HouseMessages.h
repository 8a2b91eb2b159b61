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

/// What the house and a web client tell each other over the websocket, each in one text message of RFC 6455's: one
/// JSON object whose "type" says what else it holds. The classes below add
/// nothing but a way to fill it, so they may be held as this one.
class CHouseMessage {
public:
  VIRELO_ENUM(EMessageType, kAcquisitionFilter, kAcquisitionUpdate, kAcquisitionSummaryUpdate, kDeviceNew, kLogEventNew,
              kTaskUpdateNotification, kIsAlive, kTimeNotification, kKeywordDeleted, kDeviceDeleted, kKeywordNew,
              kDeviceBlackListed);

  explicit CHouseMessage(const EMessageType& type) { m_content.set("type", type); }
  /// Throws CJSONParse.
  explicit CHouseMessage(const std::string& text) : m_content(text) {}

  bool hasType() const { return m_content.exists("type"); }
  /// Throws when there is none, or its name is unknown.
  EMessageType getType() const { return m_content.get<EMessageType>("type"); }
  std::string serialize() const { return m_content.serialize(); }

protected:
  shared::CDataContainer m_content;
};

/// From the client: the keywords whose acquisitions it wants; none means all.
class CAcquisitionFilterMessage : public CHouseMessage {
public:
  explicit CAcquisitionFilterMessage(const CHouseMessage& received) : CHouseMessage(received) {}

  /// Throws unless the data is a list of integers.
  std::vector<int> getKeywordIds() const { return m_content.get<std::vector<int>>("data"); }
};

struct CIsAliveMessage : CHouseMessage {
  CIsAliveMessage() : CHouseMessage(EMessageType::kIsAlive) {}
};

struct CTimeNotificationMessage : CHouseMessage {
  explicit CTimeNotificationMessage(const boost::posix_time::ptime& time);
};

struct CAcquisitionUpdateMessage : CHouseMessage {
  explicit CAcquisitionUpdateMessage(const database::entities::CAcquisition& acquisition);
};

struct CAcquisitionSummaryUpdateMessage : CHouseMessage {
  explicit CAcquisitionSummaryUpdateMessage(
      const std::vector<boost::shared_ptr<database::entities::CAcquisitionSummary>>& summaries);
};

struct CLogEventMessage : CHouseMessage {
  explicit CLogEventMessage(const database::entities::CEventLogger& entry);
};

struct CTaskUpdateNotificationMessage : CHouseMessage {
  explicit CTaskUpdateNotificationMessage(const task::IInstance& run);
};

template <typename Record, CHouseMessage::EMessageType::Value kType>
struct CChangeMessage : CHouseMessage {
  explicit CChangeMessage(const Record& record) : CHouseMessage(kType) {
    m_content.set(std::is_same_v<Record, database::entities::CDevice> ? "data.device" : "data.keyword", record);
  }
};

using CNewDeviceMessage = CChangeMessage<database::entities::CDevice, CHouseMessage::EMessageType::kDeviceNew>;
using CDeviceDeletedMessage = CChangeMessage<database::entities::CDevice, CHouseMessage::EMessageType::kDeviceDeleted>;
using CDeviceBlackListedMessage =
    CChangeMessage<database::entities::CDevice, CHouseMessage::EMessageType::kDeviceBlackListed>;
using CKeywordNewMessage = CChangeMessage<database::entities::CKeyword, CHouseMessage::EMessageType::kKeywordNew>;
using CKeywordDeletedMessage =
    CChangeMessage<database::entities::CKeyword, CHouseMessage::EMessageType::kKeywordDeleted>;

/// Nothing for a JSON text without "type". Throws for a text that is no JSON, or names no type of message.
std::optional<CHouseMessage> parseHouseMessage(const std::string& text);

}  // namespace web::ws
