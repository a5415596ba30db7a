// The admin app's answers, as a Quillbox 3 in firmware mode gives them over CTAPHID: status,
// identity, version, lock state, random bytes, the secure element test, configuration (CBOR
// field lists included) and factory resets, in the order the fuzzer picks.

#include <memory>

#include "admin_operations.hpp"
#include "fuzz_key.hpp"
#include "quillbox/cantrel/admin_app.hpp"
#include "quillbox/qb3/device.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    (void)logging;
    using namespace quillbox;
    fuzzing::Input input(data, size);
    fuzzing::expect_refusal([&] {
        auto connection = std::make_unique<ctaphid::Connection>(
            std::make_unique<fuzzing::FramedKey>(input), fuzzing::qb3_descriptor(),
            fuzzing::quick_options());
        auto key = qb3::QB3::from_device(std::move(connection));
        auto& admin = key->admin();
        for (int round = 0; round < 32 && !input.empty(); ++round) {
            fuzzing::expect_refusal([&] {
                const int op = input.byte() % (fuzzing::ADMIN_OPERATIONS + 1);
                if (op == fuzzing::ADMIN_OPERATIONS)
                    (void)cantrel::parse_config_fields(input.chunk());
                else
                    fuzzing::run_admin_operation(admin, op);
            });
        }
    });
    return 0;
}
