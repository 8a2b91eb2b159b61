#pragma once

#include <boost/shared_ptr.hpp>

#include "server/IPathProvider.h"
#include "server/database/common/SpaceFloor.h"
#include "server/task/ITask.h"
#include "server/task/TemporaryFolder.h"

namespace task {

/// Gathers files in a temporary folder of its own, and packs them into an archive in the backup folder.
class CArchiveTask : public ITask, public IUnique {
public:
  std::string getName() const override { return m_description.name; }
  void doWork(TaskProgressFunc reportProgress) override;

  /// Throws CDatabaseException with kNoRoom when what the task would write leaves less than the floor of the backup
  /// folder's disk, so that it can be refused before it starts; the task itself also checks at its start, holds that
  /// room while it writes, and gives its archive up as the disk goes below the floor.
  void requireRoom() const;

protected:
  struct Description {
    const char* name;
    const char* temporaryFolderName;
    const char* temporaryFolderFailure;
    float cleanProgression;
    int attempts;
    const char* retryLine;
    const char* abortLine;
    const char* failurePrefix;
    // Before the text of a refusal for want of room, which gives up at the first attempt.
    const char* refusalPrefix;
  };

  /// Without a floor, the archive is written whatever the room left.
  CArchiveTask(const Description& description, boost::shared_ptr<const IPathProvider> pathProvider,
               boost::shared_ptr<database::common::CSpaceFloor> floor)
      : m_description(description), m_pathProvider(std::move(pathProvider)), m_floor(std::move(floor)) {}

  /// Where the temporary folder goes: the system's, unless overridden.
  virtual boost::filesystem::path chooseTemporaryLocation() const;
  virtual void collectFiles(const boost::filesystem::path& folder) const = 0;
  /// An archive of this name is replaced.
  virtual std::string archiveName() const = 0;
  virtual float compressProgression(std::uintmax_t /*bytesDone*/, std::uintmax_t /*bytesTotal*/) const { return 80; }
  /// What the task is to write on the backup folder's disk, as far as it can tell before it starts: the room that the
  /// floor then promises to it for each attempt, as taken for every other write on that disk.
  virtual std::uint64_t bytesToWrite() const { return 0; }
  /// The archive of `bytes` of files, which takes at most about as much, and their copy when the system's temporary
  /// folder is on the same disk.
  std::uint64_t withTheCopy(std::uint64_t bytes) const;
  static bool isOnTheSameDisk(const boost::filesystem::path& one, const boost::filesystem::path& other);

  /// Reports the key "task.<name>.<step>", and ends the run here if it was asked to stop.
  void notifyProgress(float progression, const std::string& step) const;
  [[noreturn]] static void failToCopy(const std::string& subject, const boost::filesystem::path& folder);

  const IPathProvider& paths() const { return *m_pathProvider; }

private:
  void runAttempt() const;
  CTemporaryFolder createTemporaryFolder() const;
  void createArchive(const boost::filesystem::path& folder, database::common::CReservation& reservation) const;

  const Description m_description;
  const boost::shared_ptr<const IPathProvider> m_pathProvider;
  const boost::shared_ptr<database::common::CSpaceFloor> m_floor;
  TaskProgressFunc m_reportProgress;
};

}  // namespace task
