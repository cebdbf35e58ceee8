// The software-update program's progress dialog. So far its table of the
// download agent's status texts, which the restore program's status line
// shares. Stateless; any thread.
#pragma once

class CDownloadLog {
public:
    // The text of a download status code: "" for 0, "???" for a code the
    // table does not list.
    static const char* DescribeBootEvent(int code);
};
