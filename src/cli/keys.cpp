/*
 * Chooses the key a command works on from one survey of the connected keys, and turns a surveyed
 * probe into a JSON entry for listings. select_key and select_firmware_key both go through select,
 * which hands the probes to by_path or by_uuid when --path or --device is given and otherwise
 * needs exactly one probe to be left. A probe that failed because its key was busy is surveyed
 * again with the ordinary busy patience before it counts as busy. A probe left without a key
 * rethrows its stored failure, and a chosen key is moved out of its probe.
 */
#include "cli/keys.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cli/failure_text.hpp"
#include "cli/failures.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

// The most hexadecimal digits a --device value may have once its dashes are dropped; fewer digits
// are taken as the beginning of a UUID.
constexpr std::size_t UUID_DIGITS = 32;

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The UUID of --device in the listing's form (upper case, no separators); a usage mistake when it
// is not hexadecimal.
std::string normalised_uuid(const std::string& text) {
    // Dashes may stand anywhere and are dropped, so "5142-33ab" becomes "514233AB"; a value made
    // only of dashes ends up empty and is refused with the same message as a non-hexadecimal one.
    std::string digits;
    for (char c : text) {
        if (c == '-')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw UsageError(
                "--device takes a key's UUID (hexadecimal, as quillbox list shows it)");
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.empty() || digits.size() > UUID_DIGITS)
        throw UsageError("--device takes a key's UUID (hexadecimal, as quillbox list shows it)");
    return digits;
}

// What a key that could not be read says about itself in a listing.
std::string state_of(const std::exception_ptr& failure) {
    // The stored failure is rethrown only to be classified; only failures derived from
    // std::exception are caught here.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return classify(e) == FailureKind::Busy ? "busy" : "unreadable";
    }
}

std::string failure_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failure_text(e);
    }
}

// A bootloader is asked for its UUID only while a BootloaderScope is held; one that throws
// NotAvailableError yields no UUID, so by_uuid never matches it. A key running its firmware is
// asked directly.
std::optional<std::string> uuid_of(cantrel::CantrelBase& key) {
    if (auto* bootloader = dynamic_cast<cantrel::CantrelBootloader*>(&key)) {
        try {
            cantrel::BootloaderScope scope(*bootloader);
            if (auto uuid = key.uuid())
                return uuid->to_string();
        } catch (const cantrel::NotAvailableError&) {
            // This kind of bootloader cannot tell its UUID; it cannot be chosen by one.
        }
        return std::nullopt;
    }
    if (auto uuid = key.uuid())
        return uuid->to_string();
    return std::nullopt;
}

// "sim:qb3:1 (51423300000000000000000000000001)", for messages that list keys.
std::string key_text(const cantrel::KeyProbe& probe, const std::optional<std::string>& uuid) {
    return uuid ? fmt::format("{} ({})", probe.path, *uuid) : probe.path;
}

// One key gives "; 1 key could not be read …", three give "keys"; zero adds nothing, so the
// message ends at the UUID.
std::string unreadable_note(std::size_t count) {
    if (count == 0)
        return "";
    return fmt::format("; {} key{} could not be read (quillbox list shows why)", count,
                       count == 1 ? "" : "s");
}

bool is_busy(const cantrel::KeyProbe& probe) {
    // Only a probe without a key whose failure classifies as Busy counts; an unreadable key is
    // never surveyed again.
    return !probe.key && state_of(probe.failure) == "busy";
}

// The survey looks at a busy key only briefly, so that a listing is quick; a key a command may
// need is given the ordinary patience before it counts as busy. Returns whether any was.
bool wait_for_busy_keys(std::vector<cantrel::KeyProbe>& probes) {
    // The result is true when any probe was busy, even if every retry failed again.
    bool any = false;
    for (auto& probe : probes) {
        if (!is_busy(probe))
            continue;
        any = true;
        // Only the busy probe's model is surveyed again, and only the result at the same path
        // replaces the probe; if the key is gone from the new survey, the probe keeps its old
        // failure.
        for (auto& again : cantrel::survey(probe.model, ctaphid::Timeouts{}.busy)) {
            if (again.path == probe.path)
                probe = std::move(again);
        }
    }
    return any;
}

// The key at `path` among those found: finding it there, rather than trying every kind of key at
// the path, logs no failed attempts (a Quillbox Passkey is no Quillbox 3) as warnings.
std::unique_ptr<cantrel::CantrelBase> by_path(const std::string& path,
                                              std::vector<cantrel::KeyProbe>& probes) {
    for (auto& probe : probes) {
        if (probe.path != path)
            continue;
        // Moving the probe into a vector of one lets wait_for_busy_keys retry this key alone; it
        // is moved back afterwards.
        if (is_busy(probe)) {
            std::vector<cantrel::KeyProbe> one;
            one.push_back(std::move(probe));
            wait_for_busy_keys(one);
            probe = std::move(one.front());
        }
        if (!probe.key)
            std::rethrow_exception(probe.failure);
        return std::move(probe.key);
    }
    throw CliFailure(FailureKind::UnknownPath, fmt::format("No Quillbox key at {}", path),
                     {{"path", path}});
}

std::unique_ptr<cantrel::CantrelBase> by_uuid(const std::string& wanted,
                                              std::vector<cantrel::KeyProbe>& probes) {
    // The prefix is upper case without dashes, the form uuid_of's text is compared in, so "514233"
    // fits every UUID beginning with those digits.
    const std::string prefix = normalised_uuid(wanted);
    std::vector<std::pair<cantrel::KeyProbe*, std::string>> matches;
    std::size_t unreadable = 0;
    // The counts restart on each pass, so after a retry they describe the refreshed probes; every
    // probe without a key counts as unreadable.
    const auto match = [&] {
        matches.clear();
        unreadable = 0;
        for (auto& probe : probes) {
            if (!probe.key) {
                ++unreadable;
                continue;
            }
            const auto uuid = uuid_of(*probe.key);
            if (uuid && uuid->starts_with(prefix))
                matches.emplace_back(&probe, *uuid);
        }
    };
    match();
    // The key may be one that was busy a moment ago.
    if (matches.empty() && wait_for_busy_keys(probes))
        match();
    // With no match, the message names the normalised prefix and how many keys could not be read,
    // since the wanted key may be among them.
    if (matches.empty())
        throw CliFailure(
            FailureKind::UnknownDevice,
            fmt::format("No Quillbox key with the UUID {}{}", prefix, unreadable_note(unreadable)),
            {{"device", prefix}});
    // Several matches are listed as "path (UUID)" so the user can give more digits.
    if (matches.size() > 1) {
        std::string keys;
        for (const auto& [probe, uuid] : matches)
            keys += (keys.empty() ? "" : ", ") + key_text(*probe, uuid);
        throw CliFailure(FailureKind::SeveralKeys,
                         fmt::format("The UUID {} fits several keys ({}); give more of its digits",
                                     prefix, keys),
                         {{"device", prefix}});
    }
    // The match holds a pointer into probes, so the key is moved out of the surveyed probe itself.
    return std::move(matches.front().first->key);
}

std::unique_ptr<cantrel::CantrelBase> select(const Context& context, bool firmware_only) {
    // --path and --device are checked before the firmware filter, so a key in bootloader mode
    // chosen by either reaches select_firmware_key's own refusal.
    if (context.path && context.device)
        throw UsageError("Choose the key either with --path or with --device");
    auto probes = cantrel::survey();
    if (context.path)
        return by_path(*context.path, probes);
    if (context.device)
        return by_uuid(*context.device, probes);
    // Only bootloader probes that were read are dropped; a bootloader probe that failed stays and
    // can make the count ambiguous.
    if (firmware_only)
        std::erase_if(probes, [](const auto& probe) { return probe.bootloader && probe.key; });
    if (probes.empty())
        throw CliFailure(FailureKind::NoKey, firmware_only
                                                 ? "No Quillbox key running its firmware found"
                                                 : "No Quillbox key found");
    if (probes.size() > 1) {
        std::string keys;
        for (auto& probe : probes)
            keys += (keys.empty() ? "" : ", ") +
                    key_text(probe, probe.key ? uuid_of(*probe.key) : std::nullopt);
        throw CliFailure(FailureKind::SeveralKeys,
                         fmt::format("Several Quillbox keys are connected ({}); choose one with "
                                     "--device UUID or --path PATH",
                                     keys));
    }
    // The sole key gets the ordinary patience only after the count is known to be one; a listing
    // of several keys is not slowed by retries.
    wait_for_busy_keys(probes);
    auto& only = probes.front();
    if (!only.key)
        std::rethrow_exception(only.failure);
    return std::move(only.key);
}

}  // namespace

std::unique_ptr<cantrel::CantrelBase> select_key(const Context& context) {
    return select(context, false);
}

std::unique_ptr<cantrel::CantrelDevice> select_firmware_key(const Context& context) {
    // The cast is checked before release, so on refusal the key is still owned and destroyed by
    // `key`; after release the same object is owned as a CantrelDevice.
    auto key = select(context, true);
    auto* device = dynamic_cast<cantrel::CantrelDevice*>(key.get());
    if (device == nullptr)
        throw Error(fmt::format(
            "The key at {} is in bootloader mode; this command needs its firmware running",
            key->path()));
    key.release();
    return std::unique_ptr<cantrel::CantrelDevice>(device);
}

std::string mode_of(const cantrel::CantrelBase& key) {
    return dynamic_cast<const cantrel::CantrelDevice*>(&key) != nullptr ? "firmware" : "bootloader";
}

std::string variant_name(Variant variant) {
    return lowered(to_string(variant));
}

std::string variant_name(cantrel::AdminAppVariant variant) {
    return lowered(cantrel::name(variant));
}

nlohmann::json describe_key(cantrel::KeyProbe& probe) {
    nlohmann::json entry = {
        {"path", probe.path}, {"model", std::string(to_string(probe.model))},
        {"name", probe.name}, {"mode", probe.bootloader ? "bootloader" : "firmware"},
        {"state", "ok"},      {"uuid", nullptr},
        {"version", nullptr}, {"variant", nullptr},
    };
    // A probe without a key keeps the null fields and takes its state and message from the stored
    // failure.
    if (!probe.key) {
        entry["state"] = state_of(probe.failure);
        entry["error"] = failure_of(probe.failure);
        return entry;
    }
    // If an Error comes partway through, fields already written (such as the UUID) stay, and only
    // state and error are replaced.
    try {
        const auto uuid = uuid_of(*probe.key);
        entry["uuid"] = uuid ? nlohmann::json(*uuid) : nlohmann::json(nullptr);
        if (auto* device = dynamic_cast<cantrel::CantrelDevice*>(probe.key.get())) {
            entry["version"] = device->admin().version().to_string();
            if (const auto variant = device->admin().status().variant)
                entry["variant"] = variant_name(*variant);
        } else {
            auto& bootloader = dynamic_cast<cantrel::CantrelBootloader&>(*probe.key);
            entry["variant"] = variant_name(bootloader.variant());
        }
    } catch (const Error& e) {
        // A key that became busy or left while it was read is listed as it is.
        entry["state"] = classify(e) == FailureKind::Busy ? "busy" : "unreadable";
        entry["error"] = failure_text(e);
    }
    return entry;
}

}  // namespace quillbox::cli
