/*
 * Holds one PIN tied to a key's UUID under a mutex. get and update read the UUID before taking the
 * lock.
 */
#include "quillboxapp/secrets_tab/pin_cache.hpp"

#include "quillboxapp/device_data.hpp"

namespace quillboxapp {

std::optional<quillbox::SecureBytes> PinCache::get(DeviceData& data) {
    const std::optional<quillbox::Uuid> uuid = data.read_uuid();
    std::lock_guard lock(mutex_);
    // A key without a UUID, or with another key's UUID, gets nothing.
    if (!uuid || uuid != uuid_)
        return std::nullopt;
    return pin_;
}

void PinCache::update(DeviceData& data, const quillbox::SecureBytes& pin) {
    const std::optional<quillbox::Uuid> uuid = data.read_uuid();
    if (!uuid)
        return;
    {
        std::lock_guard lock(mutex_);
        uuid_ = uuid;
        pin_ = pin;
    }
    // The signal is emitted after the lock is released.
    emit pin_cached();
}

void PinCache::clear() {
    {
        std::lock_guard lock(mutex_);
        uuid_.reset();
        pin_.reset();
    }
    emit pin_cleared();
}

void PinCache::forget(const std::optional<quillbox::Uuid>& uuid) {
    {
        std::lock_guard lock(mutex_);
        // A null `uuid` clears whatever is held. When nothing is held, no signal is sent.
        if (!pin_ || (uuid && uuid != uuid_))
            return;
    }
    clear();
}

bool PinCache::has_pin() const {
    std::lock_guard lock(mutex_);
    return pin_.has_value();
}

}  // namespace quillboxapp
