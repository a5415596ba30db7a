/*
 * Keeps the registry of virtual keys behind one mutex and gives every key the same HID bus and the
 * serial bus built over it. Keys are held by shared_ptr, so a caller of find() keeps a key alive
 * after another thread removes it. add_key runs the preparer and validation with the lock
 * released, then chooses the id and UUID and builds the key under it. Control operations sit in a
 * separate name map under the same mutex, and platform() builds in-process backends over the two
 * buses.
 */
#include "sim/core/simulator.hpp"

#include <algorithm>

#include "quillbox/errors.hpp"
#include "sim/core/bus/inprocess_platform.hpp"
#include "sim/core/bus/inprocess_serial.hpp"

namespace quillbox::sim {

// The result depends only on the id's bytes, so the same id always gets the same UUID.
Uuid derived_uuid(std::string_view id) {
    // FNV-1a over the id, under a fixed prefix ("QBSIM" in ASCII).
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : id) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Two 64-bit halves: a fixed constant and the hash.
    return Uuid(0x5142534D00000000ull, hash);
}

Simulator::Simulator()
    : bus_(std::make_shared<HidBus>()), serial_bus_(std::make_shared<SerialBus>(bus_)) {}

Simulator::~Simulator() {
    // Keys are moved out under the lock so that their destructors run with mutex_ released.
    std::vector<std::shared_ptr<VirtualKey>> keys;
    {
        std::lock_guard lock(mutex_);
        keys.swap(keys_);
    }
    keys.clear();
}

void Simulator::set_key_preparer(std::function<void(KeyDescription&)> prepare) {
    std::lock_guard lock(mutex_);
    prepare_key_ = std::move(prepare);
}

VirtualKey& Simulator::add_key(KeyDescription description) {
    std::function<void(KeyDescription&)> prepare;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and run without it: std::mutex is not recursive, so a preparer
        // that calls back into the simulator would otherwise deadlock.
        prepare = prepare_key_;
    }
    if (prepare)
        prepare(description);
    // Validation comes after the preparer so that its changes are checked too.
    description.validate();
    std::unique_lock lock(mutex_);
    if (description.id.empty()) {
        // Taken names are skipped: with "key1" already added explicitly and next_number_ at 1,
        // this tries key1 and then settles on key2. Numbers are never reused, even after a
        // removal.
        do {
            description.id = "key" + std::to_string(next_number_++);
        } while (std::any_of(keys_.begin(), keys_.end(),
                             [&](const auto& key) { return key->id() == description.id; }));
    }
    // Generated ids are already unique, so only an id given by the caller can fail here.
    for (const auto& key : keys_)
        if (key->id() == description.id)
            throw ValueError("A key named " + description.id + " already exists");
    // Derived from the final id, so an auto-named key gets the UUID of "keyN".
    if (!description.uuid)
        description.uuid = derived_uuid(description.id);
    auto key = std::make_shared<VirtualKey>(std::move(description), bus_, serial_bus_);
    keys_.push_back(key);
    // The reference lives as long as keys_ or some other holder keeps the shared_ptr.
    return *key;
}

void Simulator::remove_key(std::string_view id) {
    std::shared_ptr<VirtualKey> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(keys_.begin(), keys_.end(),
                                  [&](const auto& key) { return key->id() == id; });
        if (found == keys_.end())
            throw KeyError("No key named " + std::string(id));
        removed = *found;
        keys_.erase(found);
    }
    // Unplugged outside the lock; the local shared_ptr keeps the key alive until this returns.
    removed->unplug();
}

std::shared_ptr<VirtualKey> Simulator::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& key : keys_)
        if (key->id() == id)
            return key;
    throw KeyError("No key named " + std::string(id));
}

VirtualKey& Simulator::key(std::string_view id) const {
    // The temporary shared_ptr is gone at return; the reference relies on keys_ still holding the
    // key.
    return *find(id);
}

std::vector<std::shared_ptr<VirtualKey>> Simulator::keys() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, so callers can iterate it while keys are added or removed.
    return keys_;
}

platform::Platform Simulator::platform() {
    // Each call builds fresh backends over the same two buses.
    auto platform = make_inprocess_platform(bus_);
    platform.serial = make_inprocess_serial_backend(serial_bus_);
    return platform;
}

void Simulator::add_control_operation(std::string op, ControlOperation operation) {
    std::lock_guard lock(mutex_);
    // Adding a name that already exists replaces its operation.
    extra_operations_[std::move(op)] = std::move(operation);
}

std::optional<Simulator::ControlOperation> Simulator::control_operation(std::string_view op) const {
    std::lock_guard lock(mutex_);
    // std::less<> allows lookup by string_view without building a std::string.
    auto found = extra_operations_.find(op);
    if (found == extra_operations_.end())
        return std::nullopt;
    // Returned by copy so the caller runs the operation with the lock released.
    return found->second;
}

}  // namespace quillbox::sim
