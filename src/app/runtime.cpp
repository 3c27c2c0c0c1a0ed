/*
 * Starts kThreads threads running io_ at construction; destruction drops the work guard, stops the
 * context and joins every thread.
 */
#include "app/runtime.h"

namespace varnolt {

Runtime::Runtime() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
}

}  // namespace varnolt
