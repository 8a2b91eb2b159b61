#pragma once

#include <string>
#include <vector>

#include "server/database/entities/Entities.h"

namespace database {

/// The keywords of which each field given a list is among its list; an empty list sets no condition.
struct KeywordCriteria {
  std::vector<shared::plugin::vPluginApi::EKeywordDataType> types;
  std::vector<std::string> capacityNames;
  std::vector<shared::plugin::vPluginApi::EKeywordAccessMode> accessModes;
  std::vector<shared::plugin::vPluginApi::EHistoryDepth> historyDepths;
  bool blacklisted = false;
};

}  // namespace database
