/*
 * Binds start_session to the runtime's io_context; the captured reference needs the runtime to
 * outlive the starter.
 */
#include "app/session_adapter.h"

namespace varnolt {

SessionStarter runtime_session_starter(Runtime& runtime) {
    return [&runtime](SessionParams params) { return start_session(runtime.context(), std::move(params)); };
}

}  // namespace varnolt
