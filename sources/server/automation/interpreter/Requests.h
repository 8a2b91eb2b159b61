#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

// What the server asks of an interpreter. A script instance's id is its rule's, and a script's path is its folder.
namespace automation::interpreter {

struct CLoadScriptContentRequest {
  /// Empty for the template of a new script.
  boost::filesystem::path scriptPath;
};

struct CSaveScriptContentRequest {
  boost::filesystem::path scriptPath;
  std::string content;
};

struct CStartScript {
  int scriptInstanceId;
  boost::filesystem::path scriptPath;
  /// The queue id of the rule's script::CIpcAdapter.
  std::string scriptApiId;
  boost::filesystem::path scriptLogPath;
};

struct CStopScript {
  int scriptInstanceId;
};

struct CPurgeScriptLog {
  int scriptInstanceId;
  boost::filesystem::path scriptLogPath;
};

}  // namespace automation::interpreter
