#pragma once
// The admin app's operations by number, as the admin client's target picks them and as the seed
// writer records them, so that a seed's choices mean the same to the target.

#include "quillbox/cantrel/admin_app.hpp"

namespace fuzzing {

inline constexpr int ADMIN_OPERATIONS = 13;

// Runs operation `op` (0 to ADMIN_OPERATIONS - 1).
inline void run_admin_operation(quillbox::cantrel::AdminApp& admin, int op) {
    using namespace quillbox::cantrel;
    switch (op) {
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
        default:
            admin.reboot(BootMode::BOOTROM);
            break;
    }
}

}  // namespace fuzzing
