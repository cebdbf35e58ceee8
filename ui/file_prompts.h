// What a file or folder picker is asked and what it answers, apart from
// any toolkit: Prompts::chooseFile and chooseFolder take these; the Qt
// prompts show Qt's pickers, the scripted ones answer from a script. The
// filter helpers read the system's "Text|patterns|...||" filters, so a
// dialog hands its filter over as it is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vemo::ui {

// A file picker's question, as the system's file dialogs take it: the
// filter in their "Text|patterns|Text|patterns||" form (patterns "; "-
// separated, matched without regard to case), the initial folder and file
// name, the default extension (".pm": added to a name typed without one)
// and the flags (OFN_* values).
struct FileRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title; // empty: the toolkit's own ("Open", "Save As")
    std::string filter;
    std::string initialFolder;
    std::string initialName;
    std::string defaultExtension;
    unsigned flags = 0;
};

// The OFN_* flags a file request may carry (the values of the system's).
inline constexpr unsigned kOfnReadOnly = 0x1;
inline constexpr unsigned kOfnOverwritePrompt = 0x2;
inline constexpr unsigned kOfnHideReadOnly = 0x4;
inline constexpr unsigned kOfnPathMustExist = 0x800;
inline constexpr unsigned kOfnFileMustExist = 0x1000;

// One entry of a "|"-separated filter: its text and its patterns.
struct FileFilter {
    std::string text;
    std::vector<std::string> patterns;
};
// Splits a filter of the system's form; an entry without patterns ends it.
std::vector<FileFilter> parseFileFilter(const std::string& filter);
// Whether a file name matches a pattern ("*" and "?"), without regard to case.
bool matchesPattern(const std::string& name, const std::string& pattern);

// A folder picker's question (BIF_* flags of the system's folder browser).
struct FolderRequest {
    std::string title;
    unsigned flags = 0;
    std::string startFolder; // selected when the picker opens
    std::string okText; // empty: the toolkit's own
    std::string expandFolder; // shown expanded when the picker opens, or empty
    // Told of each folder the user selects (empty: no file-system path).
    std::function<void(const std::string& folder)> selectionChanged;
    // A typed name that is no folder; true keeps the picker open.
    std::function<bool(const std::string& typed)> validateFailed;
};
struct FolderChoice {
    enum class Kind { Cancelled, Path, NoPath };
    Kind kind = Kind::Cancelled;
    std::string path; // Kind::Path only
};

} // namespace vemo::ui
