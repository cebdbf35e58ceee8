/*
 * Keeps one failure reason per thread: noteFailure replaces it, clearFailure empties it, and
 * lastFailure returns a reference to that thread's string.
 */
#include "client/core/last_failure.h"

#include <utility>

namespace vemo::sarn {
namespace {

std::string& reasonOfThisThread()
{
    // thread_local gives each thread its own string, created empty on first use.
    thread_local std::string reason;
    return reason;
}

} // namespace

void noteFailure(std::string reason)
{
    reasonOfThisThread() = std::move(reason);
}

void clearFailure()
{
    reasonOfThisThread().clear();
}

const std::string& lastFailure()
{
    return reasonOfThisThread();
}

} // namespace vemo::sarn
