#include "server/dataAccessLayer/Ingest.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "server/dataAccessLayer/FullDiskTally.h"
#include "server/dataAccessLayer/SessionOutage.h"
#include "server/database/DatabaseException.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDatabaseRequester.h"
#include "server/database/SessionLostException.h"
#include "server/database/Transaction.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace dataAccessLayer {
namespace {

constexpr auto kQueueFailure = "Error receiving/processing queue message : ";

}  // namespace

/// The messages that the database had no session to store, in their order.
struct CIngest::Lost {
  std::vector<Message> messages;
  /// When the session was lost in the commit of the first `ofUnknownCommit` of them, which may have stored them.
  std::shared_ptr<const database::CCommitUnknownException> unknownCommit;
  std::size_t ofUnknownCommit = 0;
};

struct CIngest::Run {
  std::vector<bool> isLeftOut;  // of each message that it took, the first included
  bool isLost = false;          // the database had no session to store them
  std::shared_ptr<const database::CCommitUnknownException> unknownCommit;  // of those not left out, when lost so
};

CIngest::CIngest(boost::shared_ptr<database::IDataProvider> database, std::string owner, Settings settings)
    : m_database(std::move(database)), m_owner(std::move(owner)), m_settings(std::move(settings)) {}

CIngest::CIngest(boost::shared_ptr<database::IDataProvider> database, std::string owner)
    : CIngest(std::move(database), std::move(owner), Settings()) {}

CIngest::~CIngest() = default;

CIngest::Message CIngest::store(Message first, const Source& more) {
  const RunSource live{[&]() -> const IMessage* {
                         if (!m_next)
                           m_next = more();
                         return m_next.get();
                       },
                       [&] { m_run.push_back(std::move(m_next)); }};
  for (auto current = std::move(first);;) {
    const auto run = storeRun(*current, live);
    if (run.isLost) {
      Lost lost;
      for (std::size_t index = 0; index < run.isLeftOut.size(); ++index) {
        if (!run.isLeftOut[index])
          lost.messages.push_back(index == 0 ? std::move(current) : std::move(m_run[index - 1]));
      }
      if (run.unknownCommit) {
        lost.unknownCommit = run.unknownCommit;
        lost.ofUnknownCommit = lost.messages.size();
      }
      if (m_next)
        lost.messages.push_back(std::move(m_next));
      m_run.clear();
      waitForSession(std::move(lost), more);
      return nullptr;
    }
    m_run.clear();
    if (!m_next || !m_next->isOfValues())
      return std::move(m_next);
    current = std::move(m_next);
  }
}

void CIngest::close() {
  {
    const std::lock_guard lock(m_mutex);
    m_isClosing = true;
  }
  m_closing.notify_all();
}

void CIngest::endOutage() {
  m_endingOutage.reset();
}

// A source sends its values without waiting for them to be stored, so that while one commit is on the disk the next
// values gather behind it. Those that wait go into the same transaction for as long as the database's writer takes
// them (CTransaction::takes), and the values are announced once the commit of them all is on the disk. The messages
// join the transaction without a savepoint each: when one fails, it is logged and left out, and the run is rolled back
// and done again without it. A run that the engine ended for a deadlock is done again whole, a few times.
CIngest::Run CIngest::storeRun(const IMessage& first, const RunSource& more) {
  using database::CTransaction;
  std::vector<const IMessage*> taken{&first};
  Run run;
  run.isLeftOut.assign(1, false);
  int conflicts = 0;
  for (bool isDone = false; !isDone && !run.isLost;) {
    std::optional<CTransaction> transaction;
    try {
      transaction.emplace(*m_database, first.bytes(), CTransaction::ENested::kJoin);
    } catch (const database::CSessionLostException&) {
      run.isLost = true;
      break;
    }
    bool isFailed = false;
    for (std::size_t index = 0; !isFailed && !run.isLost; ++index) {
      if (index == taken.size()) {
        const auto* next = more.peek();  // one that a run done again had refused may have come
        if (!next || !next->isOfValues() || !transaction->takes(next->bytes()))
          break;
        more.take();
        taken.push_back(next);
        run.isLeftOut.push_back(false);
      } else if (index > 0) {
        transaction->takes(taken[index]->bytes());  // taken already, and counted again
      }
      if (run.isLeftOut[index])
        continue;
      try {
        taken[index]->carryOut();
      } catch (const database::CSessionLostException&) {
        run.isLost = true;
      } catch (const std::exception& error) {
        isFailed = true;
        if (database::isConflict(error) && ++conflicts < database::kConflictAttempts)
          continue;
        logFailure(error, kQueueFailure, taken[index]->values());
        run.isLeftOut[index] = true;
      }
      if (!isFailed && !run.isLost && transaction->isSpoilt()) {  // a failure that the API has logged
        isFailed = true;
        run.isLeftOut[index] = true;
      }
    }
    if (isFailed || run.isLost)
      continue;
    try {
      transaction->commit();
      CFullDiskTally::instance().stored();
    } catch (const database::CCommitUnknownException& unknown) {
      run.isLost = true;
      run.unknownCommit = std::make_shared<const database::CCommitUnknownException>(unknown);
    } catch (const database::CSessionLostException&) {
      run.isLost = true;
    } catch (const std::exception& error) {
      if (database::isConflict(error) && ++conflicts < database::kConflictAttempts)
        continue;
      std::uint64_t values = 0;
      for (std::size_t index = 0; index < taken.size(); ++index)
        values += run.isLeftOut[index] ? 0 : taken[index]->values();
      logFailure(error, shared::concat("Fail to store the values of ", m_owner, " : "), values);
    }
    isDone = true;
  }
  return run;
}

// While the database has no session, the source's values are taken from it as they come, so that the source is never
// held up, and wait here in their order. Once a session is back they are stored in runs, as storeRun stores, before
// anything later of the source's; between runs the close is looked at, and others take their turn to write. Its other
// messages are carried out at once. Messages whose commit the loss cut off are stored again only if the server says
// that it did not commit them; if it did, what was to follow their commit follows now. While the server cannot say,
// they wait, past their bound of time too, and so do those behind them.
void CIngest::waitForSession(Lost lost, const Source& more) {
  if (dropIfClosing(lost.messages))
    return;
  using EOutcome = CSessionOutage::EOutcome;
  struct Held {
    Message message;
    Clock::time_point since;
    bool isOfUnknownCommit;
  };
  auto outage = std::make_unique<CSessionOutage>();
  std::deque<Held> held;
  const auto take = [&](Message message, bool isOfUnknownCommit = false) {
    if (!message->isOfValues()) {
      try {
        message->carryOut();
      } catch (const std::exception& error) {
        logFailure(error, kQueueFailure);
      }
      return;
    }
    if (outage->hold(message->bytes(), message->values()))
      held.push_back({std::move(message), m_settings.now(), isOfUnknownCommit});
  };
  const auto release = [&](std::size_t index, EOutcome outcome) {
    outage->release(held[index].message->bytes(), held[index].message->values(), outcome);
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
  };
  for (std::size_t index = 0; index < lost.messages.size(); ++index)
    take(std::move(lost.messages[index]), index < lost.ofUnknownCommit);

  bool hasSession = false;
  bool hasToldQuestion = false;
  while (!held.empty()) {
    const auto retryAfter = hasSession ? Clock::duration::zero() : Clock::duration(m_settings.sessionRetry);
    if (std::unique_lock lock(m_mutex); m_closing.wait_for(lock, retryAfter, [this] { return m_isClosing; })) {
      // What it holds is dropped, in one count with what the source's last messages drop.
      if (!m_endingOutage)
        m_endingOutage = std::move(outage);
      return;
    }
    hasSession = false;
    while (auto next = more())
      take(std::move(next));
    if (lost.unknownCommit) {
      try {
        if (m_database->getDatabaseRequester()->wasCommitted(lost.unknownCommit->transaction())) {
          VIRELO_LOG(information) << "Values of " << m_owner
                                  << " were stored by a commit that the loss of the session cut off";
          while (!held.empty() && held.front().isOfUnknownCommit)
            release(0, EOutcome::kStored);
          for (const auto& action : lost.unknownCommit->takeActions()) {
            try {
              action();
            } catch (const std::exception& error) {
              logFailure(error, kQueueFailure);
            }
          }
        }
        for (auto& message : held)
          message.isOfUnknownCommit = false;
        lost.unknownCommit.reset();
      } catch (const database::CSessionLostException&) {
        continue;
      } catch (const std::exception& error) {
        if (!std::exchange(hasToldQuestion, true))
          VIRELO_LOG(warning) << "Whether a commit of the values of " << m_owner
                              << " that the loss of the session cut off went through is not known yet, and is asked "
                                 "again : "
                              << error.what();
        continue;
      }
    }
    while (!held.empty() && m_settings.now() - held.front().since > CSessionOutage::kLongestWait)
      release(0, EOutcome::kDropped);
    if (held.empty())
      break;

    // The held messages stay held until it is known what became of them.
    std::size_t taken = 1;
    const RunSource fromHeld{
        [&]() -> const IMessage* { return taken < held.size() ? held[taken].message.get() : nullptr; },
        [&] { ++taken; }};
    const auto run = storeRun(*held.front().message, fromHeld);
    if (!run.isLost) {
      for (const bool isFailed : run.isLeftOut)
        release(0, isFailed ? EOutcome::kFailed : EOutcome::kStored);
      hasSession = true;
      continue;
    }
    for (std::size_t index = run.isLeftOut.size(); index-- > 0;) {
      if (run.isLeftOut[index])
        release(index, EOutcome::kFailed);
    }
    if (run.unknownCommit) {
      const auto ofCommit = static_cast<std::size_t>(std::count(run.isLeftOut.begin(), run.isLeftOut.end(), false));
      for (std::size_t index = 0; index < ofCommit; ++index)
        held[index].isOfUnknownCommit = true;
      lost.unknownCommit = run.unknownCommit;
    }
  }
}

bool CIngest::dropIfClosing(const std::vector<Message>& messages) {
  const std::lock_guard lock(m_mutex);
  if (!m_isClosing)
    return false;
  // Told once: a source that has ended may have sent many. The outage counts them among those dropped.
  constexpr auto kLoss = " are lost: the database has no session, and the plugin has ended";
  if (std::exchange(m_hasToldLossAtEnd, true))
    VIRELO_LOG(debug) << "Values of " << m_owner << kLoss;
  else
    VIRELO_LOG(error) << "Values of " << m_owner << kLoss;
  if (!m_endingOutage)
    m_endingOutage = std::make_unique<CSessionOutage>();
  for (const auto& message : messages) {
    if (message->isOfValues())
      m_endingOutage->hold(message->bytes(), message->values());
  }
  return true;
}

// Below the floor of free room each message is refused, and the floor's own line counts them all. On a full disk
// without a floor each fails, and the tally counts their values in a line a minute.
void CIngest::logFailure(const std::exception& error, const std::string& what, std::uint64_t values) const {
  const auto* refusal = dynamic_cast<const database::CDatabaseException*>(&error);
  if (refusal && refusal->returnCode() == database::CDatabaseException::kNoRoom)
    return;
  if (refusal && refusal->isFullDisk())
    CFullDiskTally::instance().failed(values);
  else
    VIRELO_LOG(error) << what << shared::exception::describe(error);
}

}  // namespace dataAccessLayer
