/*
 * Advancing the iterator does the pausing: it sleeps unless it has just reached the last try. A
 * sleeper left empty falls back to a real thread sleep.
 */
#include "quillbox/retries.hpp"

#include <thread>

namespace quillbox {

Retries::Retries(int retries, double timeout, Sleeper sleeper)
    : retries_(retries), timeout_(timeout), sleeper_(std::move(sleeper)) {
    if (!sleeper_) sleeper_ = [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); };
}

Retries::iterator& Retries::iterator::operator++() {
    ++i_;
    if (i_ < owner_->retries_) owner_->sleeper_(owner_->timeout_);
    return *this;
}

}  // namespace quillbox
