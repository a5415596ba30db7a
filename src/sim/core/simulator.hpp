#pragma once
// The in-process simulator: any number of virtual keys on one virtual HID bus, and the platform
// (HID backend and hot-plug monitors) through which the library reaches them.
//
//     sim::Simulator simulator;
//     auto& key = simulator.add_key({.model = Model::QB3});   // key1, plugged in
//     platform::ScopedPlatform scoped(simulator.platform());
//     ... library code lists and opens the key ...
//     key.set_touch(sim::TouchPolicy::refused());
//     key.unplug();
//
// The simulator must outlive the users of its platform's devices; keys live until removed.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/platform/platform.hpp"
#include "sim/core/bus/hid_bus.hpp"
#include "sim/core/bus/serial_bus.hpp"
#include "sim/core/key/key_description.hpp"
#include "sim/core/key/virtual_key.hpp"

namespace quillbox::sim {

class Simulator {
  public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Adds a key (plugged in unless the description says otherwise). An empty id becomes
    // "key1", "key2"...; an absent UUID is derived from the id. Throws ValueError for a taken id
    // or an invalid description.
    VirtualKey& add_key(KeyDescription description = {});
    // Runs on the description of every key added from now on, before it is checked (the daemon
    // provisions its keys' bootloaders with a maker's identity this way).
    void set_key_preparer(std::function<void(KeyDescription&)> prepare);
    // Unplugs the key and forgets it; throws KeyError when there is none of that name.
    void remove_key(std::string_view id);

    // Throws KeyError "No key named {id}".
    VirtualKey& key(std::string_view id) const;
    // The same, shared: safe while another thread may remove the key.
    std::shared_ptr<VirtualKey> find(std::string_view id) const;
    std::vector<std::shared_ptr<VirtualKey>> keys() const;

    HidBus& bus() { return *bus_; }
    // The bootloader serial ports of the keys.
    SerialBus& serial_bus() { return *serial_bus_; }

    // The HID and serial backends and the hot-plug monitor factory over this simulator's buses,
    // for ScopedPlatform.
    platform::Platform platform();

    // Control operations of services beside the keys (the release service), answered by name
    // after the keys' own operations.
    using ControlOperation = std::function<nlohmann::json(const nlohmann::json& request)>;
    void add_control_operation(std::string op, ControlOperation operation);
    std::optional<ControlOperation> control_operation(std::string_view op) const;

  private:
    std::shared_ptr<HidBus> bus_;
    std::shared_ptr<SerialBus> serial_bus_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualKey>> keys_;
    std::map<std::string, ControlOperation, std::less<>> extra_operations_;
    std::function<void(KeyDescription&)> prepare_key_;
    unsigned next_number_ = 1;
};

// The UUID a key gets when its description has none: stable for an id, distinct between ids.
Uuid derived_uuid(std::string_view id);

}  // namespace quillbox::sim
