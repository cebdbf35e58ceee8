// Where the front ends find their files: the program's folder (the folder
// of the path by which the program was started; a link is not followed, so
// a station folder holding a link to the installed program and its image
// files is that program's folder) and the files of a folder whose names
// match a pattern without regard to case, in the order the folder lists
// them. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The folder of `argument0` as the program was started: a name with a
// slash names its folder (made absolute against the current folder); a
// bare name is looked up in PATH as the shell did; when neither gives a
// folder, the folder of the program file.
std::filesystem::path programFolder(const std::string& argument0);

// The regular files of `folder` whose names match `pattern` ("*" and "?",
// letters without regard to case), in the folder's listing order.
std::vector<std::filesystem::path> findFilesNoCase(const std::filesystem::path& folder, const std::string& pattern);

// Opens `document` with the desktop's opener: the first xdg-open on PATH,
// started with the document as its one argument, never through a shell;
// its result is not looked at.
void openWithDesktop(const std::filesystem::path& document);
