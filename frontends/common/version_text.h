// The front ends' version texts: the product version of a program's
// version record as "major.minor.build.private", ":instance" after it for
// an instance above 1. The record is the engine's (pimo/engine VersionInfo:
// one record, one reader). Stateless; any thread.
#pragma once

#include <string>

#include "nvfile/VersionInfo.h"

// The front ends' name for the engine's version record.
using CVersionRecord = vemo::pimo::CFileVersionData;
using vemo::pimo::CVFXPointer;
using vemo::pimo::CVFXVersionInfo;

// The text for the record of `file` (empty: the running program); the
// number part is empty when the file has no version record.
std::string versionTextOf(const std::string& file, int instance);

// The running program's text into `text`; always 0.
int GetProgramVersionText(int instance, std::string& text);
