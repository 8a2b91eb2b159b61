#include "server/web/ws/Frames.h"

#include "server/task/IInstance.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::ws {

CTimeNotificationFrame::CTimeNotificationFrame(const boost::posix_time::ptime& time)
    : CFrameBase(EFrameType::kTimeNotification) {
  m_content.set("time", time);
}

CAcquisitionUpdateFrame::CAcquisitionUpdateFrame(const database::entities::CAcquisition& acquisition)
    : CFrameBase(EFrameType::kAcquisitionUpdate) {
  m_content.set("data", acquisition);
}

CAcquisitionSummaryUpdateFrame::CAcquisitionSummaryUpdateFrame(
    const std::vector<boost::shared_ptr<database::entities::CAcquisitionSummary>>& summaries)
    : CFrameBase(EFrameType::kAcquisitionSummaryUpdate) {
  m_content.set("data", summaries);
}

CLogEventFrame::CLogEventFrame(const database::entities::CEventLogger& entry) : CFrameBase(EFrameType::kLogEventNew) {
  m_content.set("date", entry.date());
  m_content.set("code", entry.code());
  m_content.set("who", entry.who());
  m_content.set("what", entry.what());
}

CTaskUpdateNotificationFrame::CTaskUpdateNotificationFrame(const task::IInstance& run)
    : CFrameBase(EFrameType::kTaskUpdateNotification) {
  m_content.set("name", run.getName());
  m_content.set("uuid", run.getGuid());
  m_content.set("taskState", run.getStatus());
  if (const auto progression = run.getProgression())
    m_content.set("progression", *progression);
  m_content.set("message", run.getMessage());
  m_content.set("exception", run.getException());
  m_content.set("data", run.getTaskData());
}

std::optional<CFrameBase> parseClientFrame(const std::string& text) {
  try {
    CFrameBase frame(text);
    if (!frame.hasType()) {
      VIRELO_LOG(debug) << "Cannot find frame type : " << text;
      return std::nullopt;
    }
    frame.getType();
    return frame;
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
