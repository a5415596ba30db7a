/*
 * Runs a firmware update over every listed key in three passes. First, each key is described into
 * a Row. Next, each row gets the target version of its model, looked up once per model and kept in
 * a map, and rows that need no update get their result text. Then each addressed row whose result
 * is still empty is reopened and updated in turn, and its outcome is written back. Finally, the
 * rows are emitted as JSON and as a table, and the exit status is derived from how they ended.
 */
#include "cli/update_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "cli/interrupts.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::cli {

namespace {

const logging::Logger log("quillbox.cli.update_all");

// One key of the run, as it was found and as it ended.
struct Row {
    std::string path;
    Model model = Model::QB3;
    bool bootloader = false;
    std::optional<Uuid> uuid;
    std::optional<Version> from;
    std::optional<Version> to;
    // Empty means the row is still to be updated; any text set before the update pass keeps the
    // row out of it.
    std::string result;
    // This starts at Failed, so a row given a failure text without an update (missing target,
    // bootloader, key gone) makes the run UPDATE_FAILED.
    UpdateOutcome::End end = UpdateOutcome::End::Failed;
    bool addressed = true;  // false: the run was not for this key (a file of another model)

    bool up_to_date() const {
        return end == UpdateOutcome::End::Updated || end == UpdateOutcome::End::UpToDate;
    }
};

std::string text_of(const std::optional<Version>& version) {
    return version ? version->to_string() : "-";
}

std::string text_of(const std::optional<Uuid>& uuid) {
    return uuid ? uuid->to_string() : "-";
}

// What a listed key tells of itself; a key that cannot be asked is listed all the same.
Row describe(cantrel::CantrelBase& key) {
    Row row;
    row.path = key.path();
    row.model = key.model();
    // For a key in its bootloader, only the identity is asked, while a BootloaderScope is held; no
    // firmware version is read.
    auto* bootloader = dynamic_cast<cantrel::CantrelBootloader*>(&key);
    row.bootloader = bootloader != nullptr;
    try {
        if (bootloader != nullptr) {
            const cantrel::BootloaderScope scope(*bootloader);
            row.uuid = cantrel::told_identity(key, false);
        } else {
            row.uuid = key.uuid();
            // A key that is not a bootloader is taken to be a CantrelDevice; the reference
            // dynamic_cast throws std::bad_cast otherwise, which the catch below logs like any
            // failed read.
            row.from = dynamic_cast<cantrel::CantrelDevice&>(key).admin().version();
        }
    } catch (const std::exception&) {
        log.log(logging::Level::Warning, "Cannot read the key at " + row.path,
                std::current_exception());
    }
    return row;
}

// The version the run installs on the keys of `model`, or why it cannot tell.
struct Target {
    std::optional<Version> version;
    std::string failure;
};

Target target_for(Model model, const UpdateRequest& request,
                  const std::optional<cantrel::FirmwareContainer>& file) {
    Target target;
    // A container file fixes the version; no repository is asked.
    if (file) {
        target.version = file->version;
        return target;
    }
    try {
        const auto release =
            cantrel::get_firmware_repository(model).get_release_or_latest(request.version);
        target.version = Version::from_v_str(release.tag);
    } catch (const std::exception& failure) {
        // The failure is kept as text instead of being thrown, so a model without a release fails
        // only its own rows.
        target.failure =
            fmt::format("{}: {}",
                        request.version ? "Failed to get firmware release " + *request.version
                                        : std::string("Failed to find latest "
                                                      "firmware release"),
                        failure.what());
    }
    return target;
}

// The key of the row again, by its path while it tells the same identity, else by its identity
// (a bootloader comes back connected).
std::unique_ptr<cantrel::CantrelBase> find_again(const Row& row) {
    auto same = [&row](cantrel::CantrelBase& key) {
        // Without a recorded identity, any key at the path counts as the same one, and the search
        // by identity below is skipped.
        if (!row.uuid)
            return true;
        try {
            // A key whose identity cannot be read counts as a different key.
            return cantrel::told_identity(key, true) == row.uuid;
        } catch (const std::exception&) {
            return false;
        }
    };
    if (auto key = cantrel::open(row.path, row.model); key && same(*key))
        return key;
    if (!row.uuid)
        return nullptr;
    // Each listed key that does not match is closed before the next one is tried.
    for (auto& key : cantrel::list(row.model)) {
        if (same(*key))
            return std::move(key);
        key->close();
    }
    return nullptr;
}

void decide_without_update(Row& row, const Target& target, const UpdateRequest& request,
                           bool reinstall) {
    row.to = target.version;
    if (!target.version) {
        row.result = "failed: " + target.failure;
        return;
    }
    // A bootloader row is left with an empty result, and so is updated, only when the request
    // ignores UPDATE_FROM_BOOTLOADER; otherwise it keeps end Failed.
    if (row.bootloader) {
        if (!request.ignore_warnings.contains(cantrel::Warning::UPDATE_FROM_BOOTLOADER))
            row.result =
                "left in its bootloader: add --ignore-warning update-from-bootloader to finish it";
        return;
    }
    // With an unknown current version, the result stays empty and the update pass decides.
    if (!row.from)
        return;
    // With reinstall, an equal version falls through both branches and leaves the result empty, so
    // the key is installed again; a current version whose core() is newer is left alone even with
    // reinstall.
    if (*row.from == *target.version && !reinstall) {
        row.end = UpdateOutcome::End::UpToDate;
        row.result = "already up to date";
    } else if (row.from->core() > target.version->core()) {
        row.end = UpdateOutcome::End::UpToDate;
        row.result = fmt::format("newer than {}: left as it is", target.version->to_string());
    }
}

std::string table(const std::vector<Row>& rows) {
    const std::vector<std::string> heads{"KEY", "MODEL", "UUID", "FROM", "TO", "RESULT"};
    std::vector<std::vector<std::string>> cells;
    for (const Row& row : rows)
        cells.push_back({row.path, std::string(to_string(row.model)), text_of(row.uuid),
                         row.bootloader ? "bootloader" : text_of(row.from), text_of(row.to),
                         row.result});
    // Each column is as wide as its longest cell or its heading.
    std::vector<std::size_t> widths;
    for (std::size_t column = 0; column < heads.size(); ++column) {
        std::size_t width = heads[column].size();
        for (const auto& line : cells)
            width = std::max(width, line[column].size());
        widths.push_back(width);
    }
    auto format_line = [&widths](const std::vector<std::string>& line) {
        std::string text;
        for (std::size_t column = 0; column < line.size(); ++column) {
            // The last column is not padded, so lines have no trailing blanks; every other cell is
            // padded to its width and followed by two spaces. For example, QB3 in a MODEL column
            // of width 5 is followed by four spaces.
            const bool last = column + 1 == line.size();
            text += last ? line[column] : fmt::format("{:<{}}  ", line[column], widths[column]);
        }
        return text + "\n";
    };
    std::string text = format_line(heads);
    for (const auto& line : cells)
        text += format_line(line);
    return text;
}

nlohmann::json rows_json(const std::vector<Row>& rows) {
    // Absent values become JSON null instead of the - used in the table.
    nlohmann::json keys = nlohmann::json::array();
    for (const Row& row : rows)
        keys.push_back(
            {{"path", row.path},
             {"model", std::string(to_string(row.model))},
             {"uuid", row.uuid ? nlohmann::json(row.uuid->to_string()) : nlohmann::json(nullptr)},
             {"mode", row.bootloader ? "bootloader" : "firmware"},
             {"from", row.from ? nlohmann::json(row.from->to_string()) : nlohmann::json(nullptr)},
             {"to", row.to ? nlohmann::json(row.to->to_string()) : nlohmann::json(nullptr)},
             {"result", row.result},
             {"up_to_date", row.up_to_date()}});
    return keys;
}

}  // namespace

int update_all(const Context& context, const UpdateRequest& request,
               const TerminalUpdateOptions& options) {
    std::vector<Row> rows;
    // Keys of every model are described; a key that cannot be read still gets a row.
    for (auto& key : cantrel::list())
        rows.push_back(describe(*key));
    if (rows.empty())
        throw Error("No Quillbox key found");

    std::optional<cantrel::FirmwareContainer> file;
    if (request.file)
        file = cantrel::FirmwareContainer::parse_any(*request.file);
    std::map<Model, Target> targets;
    for (Row& row : rows) {
        // A key of another model than the file's is reported but not addressed, so it never
        // affects the exit status.
        if (file && file->model != row.model) {
            row.addressed = false;
            row.result = fmt::format("not updated: the file is for the {}", to_string(file->model));
            continue;
        }
        // Several keys of one model share a single target lookup.
        if (!targets.contains(row.model))
            targets.emplace(row.model, target_for(row.model, request, file));
        decide_without_update(row, targets.at(row.model), request, options.reinstall);
    }

    const bool several = rows.size() > 1;
    // This is counted before the loop, so the [n/total] notes keep a fixed total; rows skipped
    // after an interrupt still count in it.
    const auto to_update = std::count_if(rows.begin(), rows.end(), [](const Row& row) {
        return row.addressed && row.result.empty();
    });
    long number = 0;
    for (Row& row : rows) {
        if (!row.addressed || !row.result.empty())
            continue;
        // Once an interrupt is requested, every remaining row is marked Aborted without its key
        // being opened.
        if (UpdateInterrupts::requested()) {
            row.end = UpdateOutcome::End::Aborted;
            row.result = "not started (Ctrl-C)";
            continue;
        }
        ++number;
        context.note(fmt::format("\n[{}/{}] {} {} at {}", number, to_update, to_string(row.model),
                                 text_of(row.uuid), row.path));
        // The key is found anew by path or by identity; a key not found fails only its own row.
        auto key = find_again(row);
        if (!key) {
            row.result = "failed: no longer connected";
            continue;
        }
        // A bootloader key is held in a BootloaderScope for the whole update, and that scope is
        // released as soon as perform_update returns.
        std::optional<cantrel::BootloaderScope> opened;
        if (auto* bootloader = dynamic_cast<cantrel::CantrelBootloader*>(key.get()))
            opened.emplace(*bootloader);
        TerminalUpdateUi ui(row.model, context.err, options);
        cantrel::DeviceWait device_wait;
        UpdateInterrupts::set_finish_command(finish_command(several, row.uuid));
        const UpdateOutcome outcome = perform_update(*key, request, ui, device_wait, several);
        opened.reset();
        row.end = outcome.end;
        // A version reported by the update replaces the planned target in the row.
        if (outcome.version)
            row.to = outcome.version;
        switch (outcome.end) {
            case UpdateOutcome::End::Updated:
                row.result = "updated";
                break;
            case UpdateOutcome::End::UpToDate:
                row.result = "already up to date";
                break;
            case UpdateOutcome::End::Failed:
            case UpdateOutcome::End::Aborted: {
                const char* how = outcome.end == UpdateOutcome::End::Failed ? "failed" : "aborted";
                row.result = fmt::format("{}: {}", how, outcome.message);
                context.note(
                    fmt::format("{} update {}: {}", to_string(row.model), how, outcome.message));
                if (outcome.next_step)
                    context.note(*outcome.next_step);
                break;
            }
        }
        // The next key starts from the beginning; Ctrl-C before a key restarted ends the run.
        if (!UpdateInterrupts::requested())
            UpdateInterrupts::reset();
    }

    // Rows that are not addressed are skipped; every other row must have ended Updated or UpToDate
    // for the run to succeed.
    const bool all_up_to_date = std::all_of(rows.begin(), rows.end(), [](const Row& row) {
        return !row.addressed || row.up_to_date();
    });
    context.emit({{"keys", rows_json(rows)}, {"all_up_to_date", all_up_to_date}},
                 (to_update > 0 ? "\n" : "") + table(rows));
    if (all_up_to_date)
        return UPDATE_SUCCEEDED;
    // Any addressed Failed row gives UPDATE_FAILED; otherwise some addressed row ended Aborted,
    // since the other two ends count as up to date.
    const bool failed = std::any_of(rows.begin(), rows.end(), [](const Row& row) {
        return row.addressed && row.end == UpdateOutcome::End::Failed;
    });
    return failed ? UPDATE_FAILED : UPDATE_ABORTED;
}

}  // namespace quillbox::cli
