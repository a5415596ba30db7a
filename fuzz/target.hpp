#pragma once
// What every fuzz target shares: the library's own failures are the expected answer to bad input
// and are swallowed; anything else (another exception, a crash, a sanitizer report, a hang, a
// memory bomb) ends the run as a finding.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"

namespace fuzzing {

// Runs `action`; a quillbox::Error it throws is the clean refusal bad input should get.
template <class Action>
void expect_refusal(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const quillbox::Error&) {
    }
}

// Formats every record, traffic included, as a verbose run would (nothing is written: no sink),
// so that hostile bytes also pass through the log formatting.
inline bool log_everything() {
    quillbox::logging::set_threshold(quillbox::logging::Level::Traffic);
    return true;
}

}  // namespace fuzzing

#define QUILLBOX_FUZZ_TARGET(data, size) \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
