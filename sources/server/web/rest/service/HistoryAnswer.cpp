#include "server/web/rest/service/HistoryAnswer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "server/database/IAcquisitionRequester.h"
#include "shared/DataContainer.h"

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

// What comes before a value: the row's start and its date, copied to the text in one go, as they are several parts.
void appendRowStart(std::string& text, std::string_view separator, std::string_view date) {
  constexpr std::string_view kStart = R"({"date":")";
  constexpr std::string_view kKey = R"(","key":)";
  std::array<char, 64> row;
  if (separator.size() + kStart.size() + date.size() + kKey.size() > row.size()) {
    text.append(separator).append(kStart).append(date).append(kKey);
    return;
  }
  auto* end = std::copy(separator.begin(), separator.end(), row.data());
  end = std::copy(kStart.begin(), kStart.end(), end);
  end = std::copy(date.begin(), date.end(), end);
  end = std::copy(kKey.begin(), kKey.end(), end);
  text.append(row.data(), static_cast<std::size_t>(end - row.data()));
}

}  // namespace

Answer historyAnswer(boost::shared_ptr<const database::IAcquisitionRequester> acquisitions, int keywordId,
                     const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) {
  auto read = std::make_shared<Read>(Read{std::move(acquisitions), keywordId, from, to, {}});
  return generateSuccessInPieces(R"({"data":[)", [read](std::string& text) {
    read->acquisitions->readKeywordDataPage(read->keywordId, read->from, read->to, read->position,
                                            [&](std::string_view date, std::string_view value) {
                                              appendRowStart(text, std::exchange(read->separator, ","), date);
                                              shared::CDataContainer::appendJson(text, value);
                                              text.push_back('}');
                                            });
    if (!read->position.isOver)
      return true;
    text.append("]}");
    return false;
  });
}

}  // namespace web::rest::service
