/*
 * Works out, from model, variant and versions, which filesystem migrations an update runs, and the
 * text the user confirms for them.
 */
#include "quillbox/cantrel/update/migrations.hpp"

namespace quillbox::cantrel {

Migrations compute_migrations(Model model, Variant variant, const std::optional<Version>& current,
                              const Version& new_version) {
    Migrations migrations;
    // Quillbox Passkey keys never migrate.
    if (model != Model::QB3)
        return migrations;
    // An unknown current version counts as old enough for this migration. A known 1.2.2 going to
    // 1.3.0 migrates; 1.2.3 going to 1.3.0 does not.
    if (variant == Variant::NRF52 && (!current || (*current <= NRF_IFS_MIGRATION_CURRENT_MAX &&
                                                   new_version >= NRF_IFS_MIGRATION_NEW_MIN)))
        migrations.insert(Migration::NRF_IFS_MIGRATION);
    // An unknown version never triggers this one, and both migrations can apply at once, as for
    // nRF52 1.2.0 going to 1.8.2.
    if (current && *current < IFS_MIGRATION_V2_BOUND && new_version >= IFS_MIGRATION_V2_BOUND)
        migrations.insert(Migration::IFS_MIGRATION_V2);
    return migrations;
}

std::vector<std::string> extra_information(const Migrations& migrations) {
    // IFS_MIGRATION_V2 alone adds no lines.
    if (!migrations.contains(Migration::NRF_IFS_MIGRATION))
        return {};
    return {
        "",
        "During this update process the internal filesystem will be migrated!",
        "- Migration will only work, if your internal filesystem does not contain more than 45 "
        "Resident Keys. If you have more please remove some.",
        "- After the update it might take up to 3 minutes for the first boot.",
        "Never unplug the device while the LED is active!",
    };
}

}  // namespace quillbox::cantrel
