#pragma once
// The bridge's own operating-system threads (socket and child readers, error-output loggers,
// child reapers). They are detached and end on their own when their stream ends; the registry
// only counts them, so that an orderly teardown can wait until all of them are gone.
#include <chrono>
#include <cstddef>
#include <functional>

namespace tandrel::bridge_threads {

// Starts `body` on a detached std::thread.
void spawn(std::function<void()> body);

// Sleeps for `d`; returns false at once when a stop was requested (the caller then gives up).
bool pause(std::chrono::milliseconds d);

// Ends every pending pause early (teardown). Threads blocked on a stream end with the stream.
void request_stop();
// Lets pauses run their full length again.
void clear_stop();
// Blocks until no bridge thread is left, or `limit` has passed (false then).
bool wait_idle(std::chrono::milliseconds limit = std::chrono::hours(24));
// Number of live bridge threads.
std::size_t live();

}  // namespace tandrel::bridge_threads
