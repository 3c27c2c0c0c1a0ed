// How the App starts sessions: on its runtime by default; tests put a fake
// starter in its place to see the start parameters and feed events.
#pragma once

#include <functional>

#include "app/runtime.h"
#include "ssh/session.h"

namespace varnolt {

using SessionStarter = std::function<SessionEnds(SessionParams)>;
SessionStarter runtime_session_starter(Runtime& runtime);

}  // namespace varnolt
