// The download agent's status texts, the table behind
// CDownloadLog::DescribeBootEvent, kept apart from the dialog so that
// programs without the dialog (the restore program's status line) read it
// too. Stateless; any thread.
#pragma once

namespace vemo::frontends {

// The text of a download status code: "" for 0, "???" for a code the table
// does not list.
const char* downloadStatusText(int code);

} // namespace vemo::frontends
