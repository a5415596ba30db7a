/*
 * Maps the "op" member of a JSON control request to an operation on the Simulator, most of them on
 * one key named by "key". A static table built on first use holds the built-in operations. Names
 * it lacks fall through to the simulator's own control_operation and are refused only after that.
 * Each operation returns the response's members as a JSON object, which is empty when success is
 * all there is to say. describe_key gathers a key's visible state for list_keys and add_key.
 */
#include "sim/core/control.hpp"

#include <functional>
#include <map>

#include "quillbox/errors.hpp"
#include "quillbox/platform/simulator_protocol.hpp"
#include "quillbox/platform/simulator_serial.hpp"
#include "sim/core/key/scenario.hpp"
#include "sim/core/util/json_values.hpp"

namespace quillbox::sim {

namespace {

using nlohmann::json;
using Operation = std::function<json(Simulator&, const json&)>;

std::shared_ptr<VirtualKey> key_of(Simulator& simulator, const json& request) {
    return simulator.find(json_argument<std::string>(request, "key"));
}

// An operation on one key that answers nothing but success.
Operation on_key(std::function<void(VirtualKey&, const json&)> action) {
    // The action is moved into the closure, so each table entry owns its own copy.
    return [action = std::move(action)](Simulator& simulator, const json& request) {
        action(*key_of(simulator, request), request);
        return json::object();
    };
}

// A number of milliseconds from 0 to one minute.
std::chrono::milliseconds milliseconds_argument(const json& request, const char* name) {
    auto value = json_argument<std::int64_t>(request, name);
    // Both ends are inclusive: 0 and 60000 pass, while -1 or 60001 throw ValueError.
    if (value < 0 || value > 60000)
        throw ValueError(std::string(name) + " must be between 0 and 60000 ms");
    return std::chrono::milliseconds(value);
}

// Faults of an nRF52 key's serial DFU bootloader: "drop-after" (`bytes` of firmware), "wrong-crc"
// (once), "mtu" and "object-size" (`value` reported from now on; null: the real one again),
// "endless-frame" (once), "refuse-object" (once), "slow" (`value` ms between the bytes of every
// answer), "silent" (no answers), "none" (all cleared).
void arm_dfu_fault(VirtualKey& key, const json& request) {
    auto* dfu = key.nrf52_dfu();
    // Keys without that bootloader are refused before the fault name is even read.
    if (dfu == nullptr)
        throw ValueError("Key " + key.id() + " has no nRF52 bootloader");
    auto fault = json_argument<std::string>(request, "fault");
    // The null pointer argument only fixes T. An absent or null "value" gives nullopt, while
    // {"value": 256} for "mtu" gives 256 as a uint16_t.
    auto reported = [&]<class T>(T*) -> std::optional<T> {
        if (!request.contains("value") || request["value"].is_null())
            return std::nullopt;
        return json_argument<T>(request, "value");
    };
    // Names match exactly. An unknown name throws before anything on the bootloader has changed.
    if (fault == "drop-after")
        dfu->drop_link_after(json_argument<std::uint32_t>(request, "bytes"));
    else if (fault == "wrong-crc")
        dfu->answer_wrong_crc_once();
    else if (fault == "mtu")
        dfu->report_mtu(reported(static_cast<std::uint16_t*>(nullptr)));
    else if (fault == "object-size")
        dfu->report_object_size(reported(static_cast<std::uint32_t*>(nullptr)));
    else if (fault == "endless-frame")
        dfu->answer_endless_frame_once();
    else if (fault == "refuse-object")
        dfu->refuse_object_once();
    else if (fault == "slow")
        dfu->answer_slowly(milliseconds_argument(request, "value"));
    else if (fault == "silent")
        dfu->fall_silent();
    else if (fault == "none")
        dfu->clear_faults();
    else
        throw ValueError("Unknown DFU fault " + fault +
                         " (known: drop-after, wrong-crc, mtu, object-size, endless-frame, "
                         "refuse-object, slow, silent, none)");
}

// Faults of an LPC55 key's ROM bootloader: "drop-link", "abort-data", "corrupt" (the next data
// phase, once it has `bytes` of the image; half without), "slow" (`value` ms before every
// answer), "silent" (no answers), "none" (all cleared).
void arm_rom_fault(VirtualKey& key, const json& request) {
    auto& rom = key.lpc55_rom();
    auto fault = json_argument<std::string>(request, "fault");
    if (fault == "slow") {
        rom.set_response_delay(milliseconds_argument(request, "value"));
    } else if (fault == "silent") {
        rom.set_silent(true);
    } else if (fault == "none") {
        rom.clear_faults();
    } else {
        // Only the presence of "bytes" matters here: {"fault": "corrupt"} passes nullopt, and
        // adding "bytes": 1024 passes 1024. Turning the name into a fault is left to
        // Lpc55Rom::fault_from_name.
        std::optional<std::size_t> at;
        if (request.contains("bytes"))
            at = json_argument<std::uint32_t>(request, "bytes");
        rom.arm(Lpc55Rom::fault_from_name(fault), at);
    }
}

const std::map<std::string, Operation, std::less<>>& operations() {
    // A function-local static is built once, and its initialisation is thread-safe in C++11 and
    // later. std::less<> lets find and contains take a string_view without building a std::string.
    static const std::map<std::string, Operation, std::less<>> table{
        {"list_keys",
         [](Simulator& simulator, const json&) {
             json keys = json::array();
             // Keys are listed in the order Simulator::keys gives them.
             for (const auto& key : simulator.keys())
                 keys.push_back(describe_key(*key));
             return json{{"keys", keys}};
         }},
        {"add_key",
         [](Simulator& simulator, const json& request) {
             // The response describes the key as it stands right after it was added.
             auto& key =
                 simulator.add_key(key_from_json(json_argument<json>(request, "description")));
             return json{{"key", describe_key(key)}};
         }},
        {"remove_key",
         [](Simulator& simulator, const json& request) {
             simulator.remove_key(json_argument<std::string>(request, "key"));
             return json::object();
         }},
        {"plug", on_key([](VirtualKey& key, const json&) { key.plug(); })},
        {"unplug", on_key([](VirtualKey& key, const json&) { key.unplug(); })},
        {"reenumerate", on_key([](VirtualKey& key, const json&) { key.reenumerate(); })},
        {"restart", on_key([](VirtualKey& key, const json&) { key.restart(); })},
        {"bootloader", on_key([](VirtualKey& key, const json&) { key.restart_into_bootloader(); })},
        {"drop_link", on_key([](VirtualKey& key, const json&) { key.drop_link(); })},
        {"press", on_key([](VirtualKey& key, const json&) { key.press(); })},
        {"touch", on_key([](VirtualKey& key, const json& request) {
             // A missing "delay_ms" gives 0 ms, which is passed to TouchPolicy::parse along with
             // the policy name.
             auto delay = std::chrono::milliseconds(
                 request.contains("delay_ms") ? json_argument<std::int64_t>(request, "delay_ms")
                                              : 0);
             key.set_touch(
                 TouchPolicy::parse(json_argument<std::string>(request, "policy"), delay));
         })},
        {"user_presence_timeout", on_key([](VirtualKey& key, const json& request) {
             auto timeout = json_argument<std::int64_t>(request, "timeout_ms");
             // Zero is refused as well as negative values, and there is no upper bound here,
             // unlike milliseconds_argument.
             if (timeout <= 0)
                 throw ValueError("The user presence timeout must be positive");
             key.set_user_presence_timeout(std::chrono::milliseconds(timeout));
         })},
        {"power_up", on_key([](VirtualKey& key, const json& request) {
             auto seconds = json_argument<double>(request, "seconds_ago");
             if (seconds < 0 || seconds > 1e7)
                 throw ValueError("seconds_ago must be between 0 and 10000000");
             // Example: 1.5 seconds becomes 1500 ms, and fractions below a millisecond are cut
             // off, so 0.0004 gives 0. The 1e7 s bound keeps the product within int64.
             key.set_power_up_age(
                 std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
         })},
        {"inject_error", on_key([](VirtualKey& key, const json& request) {
             key.inject_ctap_error(json_argument<std::uint8_t>(request, "code"));
         })},
        {"dfu_fault",
         on_key([](VirtualKey& key, const json& request) { arm_dfu_fault(key, request); })},
        {"rom_fault",
         on_key([](VirtualKey& key, const json& request) { arm_rom_fault(key, request); })},
        {"rom_max_packet_size", on_key([](VirtualKey& key, const json& request) {
             key.lpc55_rom().set_reported_max_packet_size(
                 json_argument<std::uint32_t>(request, "size"));
         })},
        {"fault", on_key([](VirtualKey& key, const json& request) {
             // This is the key-wide fault, distinct from the bootloader faults above; its name is
             // converted to a kind before Fault::of builds it.
             key.inject_fault(
                 Fault::of(Fault::kind_from_name(json_argument<std::string>(request, "fault"))));
         })},
    };
    return table;
}

}  // namespace

bool is_control_operation(std::string_view op) {
    // Only the built-in table is consulted, so an op served through Simulator::control_operation
    // still answers false here.
    return operations().contains(op);
}

json run_control(Simulator& simulator, const json& request) {
    auto op = json_argument<std::string>(request, "op");
    auto found = operations().find(op);
    // A built-in name always wins over a simulator operation of the same name.
    if (found == operations().end()) {
        if (auto extra = simulator.control_operation(op))
            return (*extra)(request);
        throw ValueError("Unknown operation " + op);
    }
    return found->second(simulator, request);
}

json describe_key(const VirtualKey& key) {
    const auto& description = key.description();
    auto device = key.device();
    auto touch = key.touch();
    // Any model other than QB3 is shown as "QBPK". The uuid is null unless it is flagged and
    // present, and the device is null when the key currently has none.
    json described{
        {"id", key.id()},
        {"model", description.model == Model::QB3 ? "QB3" : "QBPK"},
        {"variant", std::string(cantrel::name(description.variant))},
        {"uuid", description.has_uuid && description.uuid ? json(description.uuid->to_string())
                                                          : json(nullptr)},
        {"firmware", key.firmware().to_string()},
        {"plugged", key.plugged()},
        {"mode", std::string(to_string(key.mode()))},
        {"device", device ? platform::simproto::device_to_json(*device) : json(nullptr)},
        {"touch", std::string(touch.name())},
        {"uptime_ms", key.uptime().count()},
        {"winks", key.winks()},
        {"touch_requests", key.touch_requests()},
        {"pending_faults", key.pending_faults()},
    };
    // The delay member appears only for the Delayed policy.
    if (touch.kind == TouchPolicy::Kind::Delayed)
        described["touch_delay_ms"] = touch.delay.count();
    // Optional members appear only when they apply: the serial port when one exists, nrf52_dfu
    // when the key has that bootloader, and lpc55_rom for the LPC55 variant.
    if (auto port = key.serial_port())
        described["serial_port"] = platform::simproto::serial_port_to_json(*port);
    if (auto* dfu = key.nrf52_dfu())
        described["nrf52_dfu"] = dfu->describe();
    if (description.variant == cantrel::AdminAppVariant::LPC55)
        described["lpc55_rom"] = key.lpc55_rom().describe();
    return described;
}

}  // namespace quillbox::sim
