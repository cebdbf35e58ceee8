// Starting a program that outlives its starter (a local server started on
// a client's request): its own session, no controlling terminal, standard
// input and output on /dev/null, the starter's environment, and no
// descriptor of the starter but those three. The starter does not wait for
// it and leaves no zombie behind. Thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vemo::platform {

// Starts `program` (an absolute path) with `arguments` (argv[1] on).
Status startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// This process's id.
int currentProcessId();

// The user this process acts as (its effective user id).
uid_t currentUserId();

} // namespace vemo::platform
