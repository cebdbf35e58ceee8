// The three callbacks the engine installs on a client library handle: EFS
// progress (accepted), software-download events (turned into progress and
// status texts by the phone access object that owns the handle) and
// asynchronous messages (ignored). The download callback runs on the
// library's notify threads.
#pragma once

typedef void* SarnContextHandle;

namespace vemo::pimo {

void installPhoneAccessCallbacks(SarnContextHandle handle);

} // namespace vemo::pimo
