#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace database {
class CCommitUnknownException;
class IDataProvider;
}  // namespace database

namespace dataAccessLayer {

class CSessionOutage;

/// Stores the values of one source's messages, a plugin instance's, as they come: in runs of those that wait, each run
/// in one commit, and through an outage of the database's session, during which they wait in memory within the bounds
/// of CSessionOutage. The source's own thread calls store(); close() may be called from any thread.
///
/// A message that fails is logged and left out, the rest of its run stored; values that a full disk refuses are counted
/// by CFullDiskTally. A commit that the loss of the session cut off is looked up once a session is back, and its values
/// are stored again only if it did not happen.
class CIngest {
public:
  using Clock = std::chrono::steady_clock;

  /// A message as its source sent it: of values, which the ingest stores, or of another kind, which the source carries
  /// out itself.
  class IMessage {
  public:
    virtual ~IMessage() = default;
    virtual bool isOfValues() const = 0;
    virtual std::size_t values() const = 0;
    /// Its size as it was sent, by which a run and an outage measure it.
    virtual std::size_t bytes() const = 0;
    /// Stores the values in the calling thread's transaction, or carries out a message of another kind. Throws what
    /// failed; a value that fails after the API logged it leaves the transaction spoilt instead.
    virtual void carryOut() const = 0;
  };
  using Message = std::unique_ptr<IMessage>;
  /// The message that waits next, if one does, without waiting for one.
  using Source = std::function<Message()>;

  struct Settings {
    std::function<Clock::time_point()> now = Clock::now;
    /// How often values that wait for a session try again.
    std::chrono::milliseconds sessionRetry{200};
  };

  /// `owner` names the source in the log: "plugin instance #3".
  CIngest(boost::shared_ptr<database::IDataProvider> database, std::string owner);
  CIngest(boost::shared_ptr<database::IDataProvider> database, std::string owner, Settings settings);
  ~CIngest();
  CIngest(const CIngest&) = delete;
  CIngest& operator=(const CIngest&) = delete;

  /// Stores `first`, a message of values, and those that wait behind it in the source, until the source gives one of
  /// another kind, which it returns, not carried out, or has none left. Through an outage it waits for a session, and
  /// meanwhile takes what the source gives, holding the values and carrying out the rest at once; it returns then once
  /// all it held is stored or dropped, or once it is closed.
  Message store(Message first, const Source& more);

  /// Ends a wait for a session, and any later one at once: what waits or would wait is counted as dropped, in one count
  /// for the outage, which endOutage tells.
  void close();
  /// After close, once the source has given its last message: tells the outage's end, if one was under way.
  void endOutage();

private:
  struct Lost;
  struct Run;
  /// Gives the message after those that a run has taken, which stays the next until `take`.
  struct RunSource {
    std::function<const IMessage*()> peek;
    std::function<void()> take;
  };

  /// Stores `first` and the messages of `more` that the transaction takes, in one commit. Left out are those that
  /// failed, logged; on a loss of the session nothing is known stored.
  Run storeRun(const IMessage& first, const RunSource& more);
  void waitForSession(Lost lost, const Source& more);
  /// While closing: counts the messages as dropped. Whether it was closing.
  bool dropIfClosing(const std::vector<Message>& messages);
  void logFailure(const std::exception& error, const std::string& what, std::uint64_t values = 0) const;

  const boost::shared_ptr<database::IDataProvider> m_database;
  const std::string m_owner;
  const Settings m_settings;
  std::vector<Message> m_run;  // a live run's messages after its first, until its commit; for the source's thread
  Message m_next;              // the message that the source gave after a live run's; for the source's thread
  // What the source's last messages drop once the ingest is closed and the database has no session, counted until
  // endOutage. For the source's thread, then for the caller of endOutage.
  std::unique_ptr<CSessionOutage> m_endingOutage;
  std::mutex m_mutex;  // guards m_isClosing and m_hasToldLossAtEnd
  std::condition_variable m_closing;
  bool m_isClosing = false;
  bool m_hasToldLossAtEnd = false;
};

}  // namespace dataAccessLayer
