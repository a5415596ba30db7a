#pragma once
// Bounded retries: `for (const Try& t : Retries(8, 0.25)) { ... }` runs at most 8 tries and
// pauses before every try but the first. Leaving the loop early skips the remaining pauses.

#include <chrono>
#include <functional>
#include <string>

namespace quillbox {

struct Try {
    int i;
    int retries;
    // "try 2 of 8"
    std::string to_string() const { return "try " + std::to_string(i + 1) + " of " + std::to_string(retries); }
};

class Retries {
public:
    using Sleeper = std::function<void(std::chrono::duration<double>)>;

    // `timeout` in seconds. `sleeper` pauses; tests pass one that only records.
    explicit Retries(int retries, double timeout = 0.5, Sleeper sleeper = {});

    class iterator {
    public:
        iterator(const Retries* owner, int i) : owner_(owner), i_(i) {}
        Try operator*() const { return Try{i_, owner_->retries_}; }
        iterator& operator++();
        bool operator!=(const iterator& other) const { return i_ != other.i_; }

    private:
        const Retries* owner_;
        int i_;
    };

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, retries_ > 0 ? retries_ : 0); }

private:
    int retries_;
    std::chrono::duration<double> timeout_;
    Sleeper sleeper_;
};

}  // namespace quillbox
