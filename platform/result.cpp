#include "platform/result.h"

#include <cerrno>
#include <cstring>

namespace vemo::platform {

std::string SystemError::message() const
{
    if (code == 0) {
        return context;
    }
    char buffer[256];
    // GNU strerror_r returns the text, which may not be in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return context.empty() ? std::string(text) : context + ": " + text;
}

SystemError systemError(int code, std::string context)
{
    return SystemError{code, std::move(context)};
}

SystemError lastSystemError(std::string context)
{
    return SystemError{errno, std::move(context)};
}

} // namespace vemo::platform
