// The program file of a process, as the front ends name it: the file behind
// /proc/<pid>/exe. Stateless; any thread.
#pragma once

#include <string>

class CModuleFileName {
public:
    // The file of `process` (0: this process); only a process's main
    // program file is offered (module 0). At most 260 characters, as the
    // callers' buffers hold; false when the process cannot be read or the
    // name is longer.
    static bool Get(std::string& fileName, int process = 0, const void* module = nullptr);
};
