// The admin app's answers, as a Quillbox 3 in firmware mode gives them over CTAPHID: status,
// identity, version, lock state, random bytes, the secure element test, configuration (CBOR
// field lists included) and factory resets, in the order the fuzzer picks.

#include <memory>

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
                switch (input.byte() % 14) {
                    case 0:
                        admin.status();
                        break;
                    case 1:
                        admin.uuid();
                        break;
                    case 2:
                        admin.version();
                        break;
                    case 3:
                        admin.is_locked();
                        break;
                    case 4:
                        admin.rng();
                        break;
                    case 5:
                        admin.se050_tests();
                        break;
                    case 6:
                        admin.has_config("opcard.use_se050_backend");
                        break;
                    case 7:
                        admin.get_config("fido.disable_skip_up_timeout");
                        break;
                    case 8:
                        admin.set_config("opcard.use_se050_backend", "true");
                        break;
                    case 9:
                        admin.list_available_fields();
                        break;
                    case 10:
                        admin.factory_reset();
                        break;
                    case 11:
                        admin.factory_reset_app("fido");
                        break;
                    case 12:
                        admin.reboot(cantrel::BootMode::BOOTROM);
                        break;
                    default:
                        (void)cantrel::parse_config_fields(input.chunk());
                        break;
                }
            });
        }
    });
    return 0;
}
