#pragma once
// The key's touch button and how the simulated user answers a touch request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/core/applet.hpp"

namespace quillbox::sim {

struct TouchPolicy {
    enum class Kind {
        Given,    // the user touches at once
        Refused,  // the request ends at once without a touch (as if the user declined)
        Never,    // nobody touches: the request times out
        Manual,   // the request waits for press() until it times out
        Delayed,  // the user touches after `delay` (times out when that is too late)
    };
    Kind kind = Kind::Given;
    std::chrono::milliseconds delay{0};

    static TouchPolicy given() { return {Kind::Given, {}}; }
    static TouchPolicy refused() { return {Kind::Refused, {}}; }
    static TouchPolicy never() { return {Kind::Never, {}}; }
    static TouchPolicy manual() { return {Kind::Manual, {}}; }
    static TouchPolicy after(std::chrono::milliseconds delay) { return {Kind::Delayed, delay}; }

    // "given", "refused", "never", "manual", "delay".
    std::string_view name() const;
    // From a name; `delay` is used for "delay". Throws ValueError.
    static TouchPolicy parse(std::string_view name, std::chrono::milliseconds delay = {});

    friend bool operator==(const TouchPolicy&, const TouchPolicy&) = default;
};

class TouchSensor {
  public:
    // The keep-alive rhythm while a request waits.
    static constexpr std::chrono::milliseconds KEEPALIVE_INTERVAL{100};
    // Time-outs and delays are taken as at most this long (and at least 0): a larger one would
    // overflow the clock's arithmetic and end the wait at once.
    static constexpr std::chrono::milliseconds LONGEST_WAIT = std::chrono::hours(24 * 366);

    TouchSensor(TouchPolicy policy, std::chrono::milliseconds timeout)
        : policy_(policy), timeout_(timeout) {}

    void set_policy(TouchPolicy policy);
    TouchPolicy policy() const;
    void set_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;

    // The user touches the key now: a waiting request succeeds. Nobody waiting: nothing happens.
    void press();
    // Wakes a waiting request so that it checks `stopped` again.
    void interrupt();

    // Waits for a touch as the policy says. Calls `keepalive` at once and then every
    // KEEPALIVE_INTERVAL; ends as refused as soon as `stopped` turns true (the host cancelled).
    TouchOutcome wait(const std::function<void()>& keepalive, const std::function<bool()>& stopped);

    // How many touch requests the key has made since it was made.
    int requests() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    TouchPolicy policy_;
    std::chrono::milliseconds timeout_;
    std::uint64_t presses_ = 0;
    std::uint64_t interrupts_ = 0;
    int requests_ = 0;
};

}  // namespace quillbox::sim
