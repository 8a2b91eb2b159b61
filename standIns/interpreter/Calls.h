#pragma once

#include <string>
#include <vector>

#include "script_IPC/scriptToVirelo.pb.h"
#include "script_IPC/vireloToScript.pb.h"

// Between the words of a script and the messages of the script protocol.
namespace standIn {

using Words = std::vector<std::string>;

/// Throws for an unknown call and for bad arguments.
script_IPC::toVirelo::msg toRequest(const std::string& call, const Words& arguments);

/// Throws the text of an error answer.
Words toResults(const script_IPC::toScript::msg& answer);

}  // namespace standIn
