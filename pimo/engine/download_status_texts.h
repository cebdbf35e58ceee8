// The text of a software-download status code, or "unknow status".
// Constant table; any thread.
#pragma once

namespace vemo::pimo {

const char* downloadStatusText(int code);

} // namespace vemo::pimo
