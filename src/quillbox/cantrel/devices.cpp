/*
 * Finds the connected keys of both models, in firmware and in bootloader mode. list() and open()
 * hand over to each model's own listing and opening, and any error fails them as a whole. survey()
 * enumerates each model and mode on its own and records a key's failure inside its KeyProbe, so
 * one unreadable key leaves the rest readable. open() without a model asks both models and lets
 * only_one() refuse a path that more than one kind answers at. Quillbox 3 entries always come
 * before Quillbox Passkey entries.
 */
#include "quillbox/cantrel/devices.hpp"

#include <fmt/format.h>

#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/qb3.hpp"
#include "quillbox/qbpk/bootloader.hpp"
#include "quillbox/qbpk/device.hpp"
#include "quillbox/qbpk/qbpk.hpp"

namespace quillbox::cantrel {

namespace {

// The bootloaders of one class; a lister that fails is one unreadable entry without a path.
template <class Bootloader>
void survey_bootloaders(Model model, std::vector<KeyProbe>& found) {
    // The listing is a single call, so a throw from list() loses every bootloader of this class.
    // The loss is kept as one entry with an empty path, the model's name as its name, and the
    // exception.
    try {
        for (auto& bootloader : Bootloader::list()) {
            KeyProbe probe{bootloader->path(), model, bootloader->name(), true, nullptr, nullptr};
            // The key is moved in only after path() and name() have been read from it for the
            // probe.
            probe.key = std::move(bootloader);
            found.push_back(std::move(probe));
        }
    } catch (const std::exception&) {
        found.push_back(
            {"", model, std::string(to_string(model)), true, nullptr, std::current_exception()});
    }
}

// The firmware-mode keys of one class, each opened on its own so that one failure stays its own.
template <class Device>
void survey_devices(std::uint16_t pid, Model model, std::chrono::milliseconds busy_wait,
                    std::vector<KeyProbe>& found) {
    auto backend = platform::current().hid;
    for (const auto& info : backend->enumerate(detail::VID_QUILLBOX, pid)) {
        // Entries are checked again against vendor, product and the FIDO usage page, so only the
        // CTAPHID interface of a matching key is opened.
        if (info.vendor_id != detail::VID_QUILLBOX || info.product_id != pid ||
            info.usage_page != ctaphid::FIDO_USAGE_PAGE)
            continue;
        // A firmware-mode key is named after its model.
        KeyProbe probe{info.path, model, std::string(to_string(model)), false, nullptr, nullptr};
        try {
            ctaphid::Options options;
            // A key that stays busy longer than this makes opening throw, and the throw ends up in
            // probe.failure instead of stopping the survey.
            options.timeouts.busy = busy_wait;
            probe.key = Device::from_device(ctaphid::Connection::open(info, *backend, options));
        } catch (const std::exception&) {
            probe.failure = std::current_exception();
        }
        // Every matching entry is pushed, whether it was read or not.
        found.push_back(std::move(probe));
    }
}

}  // namespace

std::vector<KeyProbe> survey(std::optional<Model> model, std::chrono::milliseconds busy_wait) {
    std::vector<KeyProbe> found;
    // An absent model surveys both models. Within each model, bootloaders come before
    // firmware-mode keys.
    if (!model || *model == Model::QB3) {
        survey_bootloaders<qb3::QB3BootloaderLpc55>(Model::QB3, found);
        survey_bootloaders<qb3::QB3BootloaderNrf52>(Model::QB3, found);
        survey_devices<qb3::QB3>(detail::PID_QB3_DEVICE, Model::QB3, busy_wait, found);
    }
    if (!model || *model == Model::QBPK) {
        survey_bootloaders<qbpk::QBPKBootloader>(Model::QBPK, found);
        survey_devices<qbpk::QBPK>(detail::PID_QBPK_DEVICE, Model::QBPK, busy_wait, found);
    }
    return found;
}

std::vector<std::unique_ptr<CantrelBase>> list(std::optional<Model> model) {
    std::vector<std::unique_ptr<CantrelBase>> found;
    if (!model || *model == Model::QB3) {
        for (auto& device : qb3::list())
            found.push_back(std::move(device));
    }
    if (!model || *model == Model::QBPK) {
        for (auto& device : qbpk::list())
            found.push_back(std::move(device));
    }
    return found;
}

std::unique_ptr<CantrelBase> open(const std::string& path, std::optional<Model> model) {
    // Comparing an empty optional with a model is false, so a missing model falls through to
    // asking both.
    if (model == Model::QB3)
        return qb3::open(path);
    if (model == Model::QBPK)
        return qbpk::open(path);
    // Both models are always asked, even when the first finds a key, so that two kinds answering
    // at one path raise an error.
    return detail::only_one(path, qb3::open(path), qbpk::open(path));
}

std::unique_ptr<CantrelBase> detail::only_one(const std::string& path,
                                              std::vector<std::unique_ptr<CantrelBase>> found) {
    std::unique_ptr<CantrelBase> result;
    for (auto& candidate : found) {
        // Null candidates are skipped: {null, key} gives key, and {null, null} gives null.
        if (!candidate)
            continue;
        // A second non-null candidate throws. The candidates still in the vector are destroyed
        // with it.
        if (result)
            throw Error(fmt::format("Found multiple devices at path {}", path));
        result = std::move(candidate);
    }
    return result;
}

}  // namespace quillbox::cantrel
