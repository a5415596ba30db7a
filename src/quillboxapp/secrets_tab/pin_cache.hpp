#pragma once
// The last good Passwords PIN of one key, in memory only. Jobs read and fill it on the worker's
// thread; the tab clears it from the window's thread, so every access takes the lock. Its
// signals reach the window's thread queued.

#include <QObject>

#include <mutex>
#include <optional>

#include "quillbox/secure_bytes.hpp"
#include "quillbox/uuid.hpp"

namespace quillboxapp {

class DeviceData;

class PinCache : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The PIN held for this key: only when the key has a UUID and it is the cached one.
    std::optional<quillbox::SecureBytes> get(DeviceData& data);
    // Holds `pin` for this key; a key without UUID is never cached.
    void update(DeviceData& data, const quillbox::SecureBytes& pin);
    void clear();
    // Forgets the PIN held for the key `uuid` (its PIN was changed or its app reset); a PIN held
    // for another key stays.
    void forget(const std::optional<quillbox::Uuid>& uuid);

    bool has_pin() const;

  signals:
    void pin_cached();
    void pin_cleared();

  private:
    mutable std::mutex mutex_;
    std::optional<quillbox::Uuid> uuid_;
    std::optional<quillbox::SecureBytes> pin_;
};

}  // namespace quillboxapp
