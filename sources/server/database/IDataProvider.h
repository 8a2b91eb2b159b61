#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace database {

namespace entities {
struct CAcquisitionSummary;
}

class IAcquisitionRequester;
class IConfigurationRequester;
class IDatabaseRequester;
class IDeviceRequester;
class IEventLoggerRequester;
class IKeywordRequester;
class IPageRequester;
class IPluginEventLoggerRequester;
class IPluginRequester;
class IRecipientRequester;
class IRuleRequester;
class ITransactionalProvider;
class IWidgetRequester;

/// The way into the database. One thread loads, stops and unloads it; once it is loaded, any thread may use the
/// getters.
class IDataProvider {
public:
  virtual ~IDataProvider() = default;

  /// Opens the database, creates or upgrades its schema and starts the periodic tasks. False, after logging why, when
  /// the database cannot be used.
  virtual bool load() = 0;
  /// Why the last load failed, as it was logged; empty when it did not.
  virtual std::string loadFailure() const = 0;

  /// Closes the database.
  virtual void unload() = 0;

  using Summaries = std::vector<boost::shared_ptr<entities::CAcquisitionSummary>>;
  using SummariesClosed = std::function<void(Summaries)>;
  /// The periodic task that closes the summaries of the periods that ended gives them to `closed`, on the timer's
  /// thread, after each run but the first (which catches up on what the last stop left open), when it closed any. The
  /// last one given is called; none before.
  virtual void onSummariesClosed(SummariesClosed closed) = 0;
  /// Waits for a run in progress. The requesters stay usable.
  virtual void stopTimerTasks() = 0;
  /// Ends long work in steps at its next step, on whichever thread it runs, the timer's tasks included, and waits for
  /// those; long work that begins later does nothing. The next start finishes what is left. The requesters stay usable.
  virtual void stopLongWork() = 0;

  /// Empty while the calling thread has a transaction open. CTransaction handles both cases.
  virtual boost::shared_ptr<ITransactionalProvider> getTransactionalProvider() const = 0;

  /// Empty until loaded.
  virtual boost::shared_ptr<IPluginRequester> getPluginRequester() const = 0;
  virtual boost::shared_ptr<IConfigurationRequester> getConfigurationRequester() const = 0;
  virtual boost::shared_ptr<IDeviceRequester> getDeviceRequester() const = 0;
  virtual boost::shared_ptr<IKeywordRequester> getKeywordRequester() const = 0;
  virtual boost::shared_ptr<IPageRequester> getPageRequester() const = 0;
  virtual boost::shared_ptr<IWidgetRequester> getWidgetRequester() const = 0;
  virtual boost::shared_ptr<IPluginEventLoggerRequester> getPluginEventLoggerRequester() const = 0;
  virtual boost::shared_ptr<IAcquisitionRequester> getAcquisitionRequester() const = 0;
  virtual boost::shared_ptr<IEventLoggerRequester> getEventLoggerRequester() const = 0;
  virtual boost::shared_ptr<IRuleRequester> getRuleRequester() const = 0;
  virtual boost::shared_ptr<IRecipientRequester> getRecipientRequester() const = 0;

  /// The engine; never empty.
  virtual boost::shared_ptr<IDatabaseRequester> getDatabaseRequester() const = 0;
};

}  // namespace database
