/*
 * Implements the simulated user's touch behaviour. TouchPolicy names and parses the behaviours.
 * TouchSensor holds the current policy and timeout under one mutex and counts presses, interrupts
 * and requests; wait turns the policy into an outcome while calling keepalive on a fixed rhythm.
 * press and interrupt wake a waiting call through the shared condition variable, and a waiter
 * compares the counters with those it saw, so a press made while nobody waits is never credited to
 * a later request.
 */
#include "sim/core/key/touch.hpp"

#include <algorithm>

#include "quillbox/errors.hpp"

namespace quillbox::sim {

namespace {

// A negative timeout becomes 0, which ends a Never or Manual wait at the first check.
std::chrono::milliseconds clamped(std::chrono::milliseconds wait) {
    return std::clamp(wait, std::chrono::milliseconds(0), TouchSensor::LONGEST_WAIT);
}

}  // namespace

std::string_view TouchPolicy::name() const {
    switch (kind) {
        case Kind::Given:
            return "given";
        case Kind::Refused:
            return "refused";
        case Kind::Never:
            return "never";
        case Kind::Manual:
            return "manual";
        case Kind::Delayed:
            // Matches the name parse accepts for Delayed.
            return "delay";
    }
    return "given";
}

TouchPolicy TouchPolicy::parse(std::string_view name, std::chrono::milliseconds delay) {
    if (name == "given")
        return given();
    if (name == "refused")
        return refused();
    if (name == "never")
        return never();
    if (name == "manual")
        return manual();
    // Only "delay" uses the delay argument; the other kinds get a zero delay.
    if (name == "delay") {
        if (delay.count() < 0)
            throw ValueError("A touch delay cannot be negative");
        return after(delay);
    }
    throw ValueError("Unknown touch behaviour " + std::string(name) +
                     " (known: given, refused, never, manual, delay)");
}

void TouchSensor::set_policy(TouchPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

TouchPolicy TouchSensor::policy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void TouchSensor::set_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    timeout_ = timeout;
}

std::chrono::milliseconds TouchSensor::timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

void TouchSensor::press() {
    std::lock_guard lock(mutex_);
    ++presses_;
    wake_.notify_all();
}

void TouchSensor::interrupt() {
    std::lock_guard lock(mutex_);
    ++interrupts_;
    wake_.notify_all();
}

int TouchSensor::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

TouchOutcome TouchSensor::wait(const std::function<void()>& keepalive,
                               const std::function<bool()>& stopped) {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    ++requests_;
    // Policy and timeout are copied at the start, so changes made during a wait apply only to the
    // next request.
    const auto policy = policy_;
    const auto start = clock::now();
    const auto presses_at_start = presses_;
    const auto timeout = clamped(timeout_);
    // When the request ends by itself, and how.
    auto ends_at = start + timeout;
    TouchOutcome ends_with = TouchOutcome::timed_out;
    switch (policy.kind) {
        case TouchPolicy::Kind::Given:
            // Given and Refused still send one keepalive and check stopped before returning, since
            // the loop runs once.
            ends_at = start, ends_with = TouchOutcome::given;
            break;
        case TouchPolicy::Kind::Refused:
            ends_at = start, ends_with = TouchOutcome::refused;
            break;
        case TouchPolicy::Kind::Delayed:
            // A delay not shorter than the timeout leaves the time-out in place: with a 30 s
            // timeout, a 500 ms delay ends as given after 500 ms, while a delay of 30 s or more
            // ends as timed_out after 30 s.
            if (policy.delay < timeout)
                ends_at = start + clamped(policy.delay), ends_with = TouchOutcome::given;
            break;
        case TouchPolicy::Kind::Never:
        case TouchPolicy::Kind::Manual:
            break;
    }
    auto next_keepalive = start;
    while (true) {
        if (clock::now() >= next_keepalive) {
            // The lock is released around keepalive so that press and interrupt can run meanwhile;
            // their counters are checked right after.
            lock.unlock();
            keepalive();
            lock.lock();
            next_keepalive += KEEPALIVE_INTERVAL;
        }
        // A stop wins over a press or the deadline seen in the same pass.
        if (stopped())
            return TouchOutcome::refused;
        if (presses_ != presses_at_start)
            return TouchOutcome::given;
        if (clock::now() >= ends_at)
            return ends_with;
        // Sleeps until the next keepalive or the end, whichever comes first; a press, or an
        // interrupt so that stopped is checked again, wakes it earlier.
        auto interrupts_seen = interrupts_;
        wake_.wait_until(lock, std::min(next_keepalive, ends_at), [&] {
            return presses_ != presses_at_start || interrupts_ != interrupts_seen;
        });
    }
}

}  // namespace quillbox::sim
