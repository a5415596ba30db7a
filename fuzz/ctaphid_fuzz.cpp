// The CTAPHID client reading a key's answers: channel allocation (nonce fixed), then requests
// whose answers are the fuzzer's raw reports (keep-alives, errors, other channels, broken
// sequences, oversized lengths).

#include <memory>

#include "fuzz_key.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    (void)logging;
    using namespace quillbox;
    fuzzing::Input input(data, size);
    fuzzing::expect_refusal([&] {
        ctaphid::Connection connection(std::make_unique<fuzzing::RawReports>(input),
                                       fuzzing::qb3_descriptor(), fuzzing::quick_options());
        // Each request fails or succeeds on its own; a failed one makes the next allocate a
        // fresh channel.
        while (!input.empty()) {
            std::uint8_t command = input.byte() & 0x7F;
            auto payload = input.take(input.byte());
            fuzzing::expect_refusal([&] { connection.call(command, payload); });
        }
    });
    return 0;
}
