/*
 * Keeps one stop check per thread. StopScope swaps its check in and restores the previous one on
 * exit, so scopes nest. set_thread_stop_check replaces the check for good.
 */
#include "quillbox/cancellation.hpp"

#include <utility>

namespace quillbox {

namespace {
thread_local StopCheck thread_check;
}

StopScope::StopScope(StopCheck check) : previous_(std::exchange(thread_check, std::move(check))) {}

StopScope::~StopScope() {
    thread_check = std::move(previous_);
}

void set_thread_stop_check(StopCheck check) {
    thread_check = std::move(check);
}

bool stop_requested() {
    // An empty std::function counts as no check, so the answer is false.
    return thread_check && thread_check();
}

void throw_if_stop_requested() {
    if (stop_requested())
        throw CancelledError();
}

}  // namespace quillbox
