#pragma once
// The data migrations an update path triggers on the key, and what the user is told about them.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillbox/model.hpp"
#include "quillbox/version.hpp"

namespace quillbox::cantrel {

enum class Migration {
    // The internal filesystem of an nRF52 key is migrated during the update.
    NRF_IFS_MIGRATION,
    // A migration of the internal filesystem that needs free space on it.
    IFS_MIGRATION_V2,
};

using Migrations = std::set<Migration>;

// Bounds of the migrations: core versions, compared on major, minor and patch only.
inline const Version NRF_IFS_MIGRATION_CURRENT_MAX{1, 2, 2};
inline const Version NRF_IFS_MIGRATION_NEW_MIN{1, 3, 0};
inline const Version IFS_MIGRATION_V2_BOUND{1, 8, 2};
// Below this many free blocks of the internal filesystem, IFS_MIGRATION_V2 raises its warning.
inline constexpr unsigned IFS_MIGRATION_V2_MIN_FREE_BLOCKS = 5;

// The migrations of updating a `model` key of `variant` from `current` (absent when unknown) to
// `new_version`. Only the Quillbox 3 migrates: on the nRF52 from an unknown version or from
// 1.2.2 or lower to 1.3.0 or higher; on either variant from a known version below 1.8.2 to
// 1.8.2 or higher.
Migrations compute_migrations(Model model, Variant variant, const std::optional<Version>& current,
                              const Version& new_version);

// The lines the user confirms before the update (the first is empty); none for most paths.
std::vector<std::string> extra_information(const Migrations& migrations);

}  // namespace quillbox::cantrel
