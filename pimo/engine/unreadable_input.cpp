/*
 * Turns a failed regular-file check into the words an input message uses, and builds that message.
 * unreadableReason asks the platform layer about the path and maps the error code to text.
 * unreadableInputText then puts the caller's kind of input, the quoted path and that reason into
 * one line.
 */
#include "pimo/engine/unreadable_input.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace vemo::pimo {

std::string unreadableReason(const std::string& path)
{
    const auto checked = platform::checkRegularFile(path);
    if (checked) {
        return std::string();
    }
    // EISDIR and EINVAL get their own wording. Any other error code from the check is given as the
    // system's text from strerror.
    switch (checked.error().code) {
    case EISDIR: return "it is a folder";
    case EINVAL: return "it is not a regular file";
    default: return std::strerror(checked.error().code);
    }
}

std::string unreadableInputText(std::string_view what, const std::string& path, const std::string& reason)
{
    std::string text = "Cannot read the ";
    text += what;
    if (path.empty()) {
        return text + ": no path was given";
    }
    text += " \"" + path + "\"";
    // With an empty reason the text ends at the quoted path, for example: Cannot read the script
    // "a.txt".
    if (!reason.empty()) {
        text += ": " + reason;
    }
    return text;
}

} // namespace vemo::pimo
