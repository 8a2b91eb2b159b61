#include "server/database/common/requesters/ValueRemoval.h"

#include <cstddef>

#include "server/database/Transaction.h"
#include "server/database/common/Steps.h"
#include "server/database/common/requesters/ValueReading.h"

namespace database::common::requesters {
namespace {

using boost::posix_time::ptime;
using tables::kAcquisition;
using tables::kKeyword;

constexpr std::size_t kBytesPerRemoval = 2 << 20;
constexpr int kFirstRowsToRemove = 500;
constexpr int kMostRowsToRemove = 20'000;
constexpr int kFirstPagesToRelease = 256;
constexpr int kMostPagesToRelease = 1024;

}  // namespace

CValueRemoval::CValueRemoval(const Engine& engine) : m_engine(engine), m_values(engine, kAcquisition) {}

int CValueRemoval::purge(const ptime& purgeDate, int limit) const {
  std::optional<ptime> deletedUpTo;
  return purgeAfter(purgeDate, limit, deletedUpTo);
}

bool CValueRemoval::purgeStep(const ptime& purgeDate, CSteps& chunks, std::optional<ptime>& deletedUpTo, int mostValues,
                              const std::function<bool()>& goesOn) const {
  CTransaction transaction(*m_engine);
  for (int removed = 0;;) {
    const auto start = CSteps::Clock::now();
    const int size = chunks.size();
    const int done = purgeAfter(purgeDate, size, deletedUpTo);
    removed += done;
    const bool remains = done >= size;
    const bool ends = !remains || removed >= mostValues || !goesOn() || m_engine->transactionIsAwaited() ||
                      m_engine->isLongWorkStopped();
    // The chunk that ends the step counts its commit in its time: a writer that waits for it waits for both.
    if (ends)
      transaction.commit();
    chunks.adapt(done, CSteps::Clock::now() - start);
    if (ends)
      return remains;
  }
}

int CValueRemoval::purgeAfter(const ptime& purgeDate, int limit, std::optional<ptime>& deletedUpTo) const {
  Conditions outdated{{kAcquisition.date, "<", purgeDate}};
  if (deletedUpTo)
    outdated.emplace_back(kAcquisition.date, ">", *deletedUpTo);
  if (limit < 0)
    return m_values.remove(outdated);
  if (limit == 0)
    return 0;
  // The chunk ends at the date of the limit-th oldest value and takes the whole of it: a range of the key, deleted as
  // a bare statement deletes it, rather than a seek for each date of a list.
  const auto last = m_values.readValues<ptime>(
      m_values.select(outdated, kAcquisition.date)->orderBy(kAcquisition.date).limit(1, limit - 1));
  if (last.empty())
    return m_values.remove(outdated);
  outdated.front() = {kAcquisition.date, "<=", last.front()};
  deletedUpTo = last.front();
  return m_values.remove(outdated);
}

// Each step takes the keyword's row, as a value does before it is stored: a keyword taken off the blacklist meanwhile
// keeps what is left, and the values that come after.
void CValueRemoval::removeInSteps(int keywordId) const {
  if (m_engine->transactionIsAlreadyCreated())
    return;
  const CTable keywords(m_engine, kKeyword);
  CSteps steps(kFirstRowsToRemove, kMostRowsToRemove);
  // A step also takes no more than kBytesPerRemoval of values but one, as the journal may need as much room.
  const auto removeOldest = [&](int size) {
    // Of the size that it may rewrite, rather than of its statements' few parameters: on SQLite the step is then
    // committed alone, not in a group with the small work that waits beside it, which would wait for the group.
    CTransaction transaction(*m_engine, kBytesPerRemoval);
    if (keywords.update({{kKeyword.blacklist, kKeyword.blacklist}}, {{kKeyword.id, keywordId}}) > 0 &&
        !keywords.contains({{kKeyword.id, keywordId}, {kKeyword.blacklist, 1}}))
      return 0;
    const auto oldest = m_values.select(ofKeyword(keywordId, std::nullopt, std::nullopt), kAcquisition.date,
                                        CQuery::CFunction("length(", kAcquisition.value, ")"));
    const auto rows = m_values.readTuples<std::string, int>(keywordDateOrder(*oldest).limit(size));
    if (rows.empty())
      return 0;
    std::size_t bytes = 0, taken = 0;
    while (taken < rows.size() &&
           (taken == 0 || bytes + static_cast<std::size_t>(rows[taken].get<1>()) <= kBytesPerRemoval))
      bytes += static_cast<std::size_t>(rows[taken++].get<1>());
    // Between the step's first and last dates as stored: without the first, PostgreSQL may walk the table's key, of
    // the dates first, from every keyword's oldest value on.
    m_values.remove({{kAcquisition.keywordId, keywordId},
                     {kAcquisition.date, ">=", CSqlExpression::ownText(rows.front().get<0>())},
                     {kAcquisition.date, "<=", CSqlExpression::ownText(rows[taken - 1].get<0>())}});
    transaction.commit();
    return static_cast<int>(taken);
  };
  while (!m_engine->isLongWorkStopped() && steps.run(removeOldest) > 0) {
  }
  releaseFreeSpace();
}

// Each keyword that has values is found by one look into the index, rather than by reading it all at once. A
// blacklisted keyword stores no value: what it has is what its blacklisting left.
void CValueRemoval::removeForgotten(const std::function<bool(int keywordId)>& kept) const {
  const CTable keywords(m_engine, kKeyword);
  for (auto keywordId = nextKeywordWithValues({}); keywordId && !m_engine->isLongWorkStopped();
       keywordId = nextKeywordWithValues(keywordId)) {
    if (!kept(*keywordId) && !keywords.contains({{kKeyword.id, *keywordId}, {kKeyword.blacklist, 0}}))
      removeInSteps(*keywordId);
  }
}

void CValueRemoval::releaseFreeSpace() const {
  if (m_engine->transactionIsAlreadyCreated())
    return;
  CSteps steps(kFirstPagesToRelease, kMostPagesToRelease);
  for (bool remaining = true; remaining && !m_engine->isLongWorkStopped();)
    steps.run([&](int pages) { return (remaining = m_engine->releaseFreePages(pages)) ? pages : 0; });
}

std::optional<int> CValueRemoval::nextKeywordWithValues(std::optional<int> after) const {
  Conditions conditions;
  if (after)
    conditions.emplace_back(kAcquisition.keywordId, ">", *after);
  const auto query = m_values.select(conditions, kAcquisition.keywordId);
  const auto next = m_values.readValues<int>(query->orderBy(kAcquisition.keywordId).limit(1));
  return next.empty() ? std::nullopt : std::optional<int>(next.front());
}

}  // namespace database::common::requesters
