#include "server/web/ws/HouseMessages.h"

#include "server/task/IInstance.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::ws {

CTimeNotificationMessage::CTimeNotificationMessage(const boost::posix_time::ptime& time)
    : CHouseMessage(EMessageType::kTimeNotification) {
  m_content.set("time", time);
}

CAcquisitionUpdateMessage::CAcquisitionUpdateMessage(const database::entities::CAcquisition& acquisition)
    : CHouseMessage(EMessageType::kAcquisitionUpdate) {
  m_content.set("data", acquisition);
}

CAcquisitionSummaryUpdateMessage::CAcquisitionSummaryUpdateMessage(
    const std::vector<boost::shared_ptr<database::entities::CAcquisitionSummary>>& summaries)
    : CHouseMessage(EMessageType::kAcquisitionSummaryUpdate) {
  m_content.set("data", summaries);
}

CLogEventMessage::CLogEventMessage(const database::entities::CEventLogger& entry)
    : CHouseMessage(EMessageType::kLogEventNew) {
  m_content.set("date", entry.date());
  m_content.set("code", entry.code());
  m_content.set("who", entry.who());
  m_content.set("what", entry.what());
}

CTaskUpdateNotificationMessage::CTaskUpdateNotificationMessage(const task::IInstance& run)
    : CHouseMessage(EMessageType::kTaskUpdateNotification) {
  m_content.set("name", run.getName());
  m_content.set("uuid", run.getGuid());
  m_content.set("taskState", run.getStatus());
  if (const auto progression = run.getProgression())
    m_content.set("progression", *progression);
  m_content.set("message", run.getMessage());
  m_content.set("exception", run.getException());
  m_content.set("data", run.getTaskData());
}

std::optional<CHouseMessage> parseHouseMessage(const std::string& text) {
  try {
    CHouseMessage message(text);
    if (!message.hasType()) {
      VIRELO_LOG(debug) << "Cannot find frame type : " << text;
      return std::nullopt;
    }
    message.getType();
    return message;
  } catch (const shared::exception::CInvalidParameter&) {
    VIRELO_LOG(debug) << "Fail to parse JSON : " << text;
    throw;
  } catch (const shared::exception::COutOfRange&) {
    VIRELO_LOG(debug) << "Fail to parse frame. Unknown type : " << text;
    throw;
  } catch (const std::exception&) {
    VIRELO_LOG(debug) << "Fail to parse frame. Unknown error : " << text;
    throw;
  }
}

}  // namespace web::ws
