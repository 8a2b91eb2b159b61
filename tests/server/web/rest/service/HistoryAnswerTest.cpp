/*
 * Stores 100 readings of one keyword in a test database, asks for their history as a JSON answer
 * made in pieces, and checks the size of each piece and then the joined text. The rows are
 * committed before the answer is asked for, and the text is parsed only once the last piece has
 * been added.
 */
#include <boost/date_time/posix_time/time_parsers.hpp>
#include <gmock/gmock.h>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/Transaction.h"
#include "server/web/rest/service/HistoryAnswer.h"
#include "shared/DataContainer.h"
#include "support/database/TestDatabase.h"

namespace web::rest::service {
namespace {

TEST(HistoryAnswer, IsMadeAPageAtATimeInPiecesThatMakeTheWholeAnswer) {
  const support::CTestDatabase database;
  database.execute(
      "INSERT INTO Keyword (deviceId, capacityName, accessMode, name, type, measure) "
      "VALUES (1, 'text', 'Get', 'note', 'String', 'Absolute')");
  const auto start = boost::posix_time::from_iso_string("20240105T000000");
  // JSON escapes a quote with a backslash, so these 10,000 characters take 20,000 in the answer.
  const std::string value(10'000, '"');
  {
    database::CTransaction transaction(*database.provider());
    for (int second = 0; second < 100; ++second)
      database.provider()->getAcquisitionRequester()->saveData(1, value, start + boost::posix_time::seconds(second));
    transaction.commit();
  }

  // Each value doubles as JSON text, and a page holds about a MiB of them.
  constexpr std::size_t kMostPerPiece = 2 * (1 << 20) + 2 * 10'000 + 100;
  const auto made =
      historyAnswer(database.provider()->getAcquisitionRequester(), 1, start + boost::posix_time::seconds(1), {});
  ASSERT_TRUE(made->isInPieces());
  std::size_t count = 0;
  std::string whole, piece;
  // The step clause runs before the condition is tested again, so the last piece, for which
  // appendNext returns false, still joins the whole.
  for (bool isLonger = true; isLonger; whole.append(piece), piece.clear()) {
    isLonger = made->appendNext(piece);
    EXPECT_LT(piece.size(), kMostPerPiece);
    ++count;
  }
  EXPECT_GE(count, 3u);

  const shared::CDataContainer answer(whole);
  EXPECT_TRUE(answer.get<bool>("result"));
  const auto rows = answer.get<std::vector<shared::CDataContainer>>("data.data");
  // The range begins at second 1, which leaves out the row of second 0.
  ASSERT_EQ(rows.size(), 99u);
  EXPECT_EQ(rows.front().get<std::string>("date"), "20240105T000001");
  EXPECT_EQ(rows.back().get<std::string>("key"), value);
}

}  // namespace
}  // namespace web::rest::service
