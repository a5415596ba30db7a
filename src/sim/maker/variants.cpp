/*
 * Holds the test maker's process-wide tables: a fixed list of identity parts, and a mutex-guarded
 * map from variant to image writer whose entries ScopedImageWriter can swap in and out.
 */
#include "sim/maker/variants.hpp"

#include <map>
#include <mutex>

#include "sim/maker/lpc55/maker_part.hpp"
#include "sim/maker/nrf52/maker_part.hpp"

namespace quillbox::sim::maker {

namespace {

std::mutex mutex;

// The writers of each image format, each with its identity part below.
std::map<Variant, ImageWriter>& writers() {
    // Filled with both real writers on first use; every caller holds mutex.
    static std::map<Variant, ImageWriter> table{{Variant::LPC55, lpc55_image_writer()},
                                                {Variant::NRF52, nrf52_image_writer()}};
    return table;
}

}  // namespace

const std::vector<std::unique_ptr<IdentityPart>>& identity_parts() {
    static const std::vector<std::unique_ptr<IdentityPart>> parts = [] {
        std::vector<std::unique_ptr<IdentityPart>> list;
        list.push_back(lpc55_identity_part());
        list.push_back(nrf52_identity_part());
        return list;
    }();
    return parts;
}

std::optional<ImageWriter> image_writer(Variant variant) {
    std::lock_guard lock(mutex);
    auto found = writers().find(variant);
    if (found == writers().end())
        return std::nullopt;
    // Returns a copy, so a writer already handed out keeps working after a ScopedImageWriter ends.
    return found->second;
}

ScopedImageWriter::ScopedImageWriter(Variant variant, ImageWriter writer) : variant_(variant) {
    std::lock_guard lock(mutex);
    if (auto found = writers().find(variant); found != writers().end())
        previous_ = found->second;
    writers()[variant] = std::move(writer);
}

ScopedImageWriter::~ScopedImageWriter() {
    std::lock_guard lock(mutex);
    // Puts back the writer seen at construction, or removes the entry if there was none. Nested
    // scopes restore the first writer only when they are destroyed in reverse order.
    if (previous_)
        writers()[variant_] = std::move(*previous_);
    else
        writers().erase(variant_);
}

}  // namespace quillbox::sim::maker
