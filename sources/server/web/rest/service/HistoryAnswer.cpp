#include "server/web/rest/service/HistoryAnswer.h"

#include <memory>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>

#include "server/database/IAcquisitionRequester.h"
#include "shared/DataContainer.h"
#include "shared/dateTime/IsoTime.h"

namespace web::rest::service {
namespace {

struct Read {
  boost::shared_ptr<const database::IAcquisitionRequester> acquisitions;
  int keywordId;
  boost::posix_time::ptime from;
  boost::posix_time::ptime to;
  database::IAcquisitionRequester::ReadPosition position;
  const char* separator = "";
};

}  // namespace

Answer historyAnswer(boost::shared_ptr<const database::IAcquisitionRequester> acquisitions, int keywordId,
                     const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) {
  auto read = std::make_shared<Read>(Read{std::move(acquisitions), keywordId, from, to, {}});
  CAnswerInPieces::NextPiece next = [read](std::string& text) {
    read->acquisitions->readKeywordDataPage(read->keywordId, read->from, read->to, read->position,
                                            [&](const auto& date, const std::string& value) {
                                              text.append(std::exchange(read->separator, ","));
                                              text.append(R"({"date":")").append(shared::dateTime::toIsoString(date));
                                              text.append(R"(","key":)");
                                              shared::CDataContainer::appendJson(text, value);
                                              text.append("}");
                                            });
    if (!read->position.isOver)
      return true;
    text.append("]}}");
    return false;
  };

  std::string first = R"({"result":true,"message":"","data":{"data":[)";
  const bool isLonger = next(first);
  return boost::make_shared<CAnswerInPieces>(std::move(first), isLonger ? std::move(next) : nullptr);
}

}  // namespace web::rest::service
