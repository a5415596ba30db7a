/*
 * Serves one client's JSON request lines. It decodes a line, dispatches on "op" to bus
 * enumeration, HID port open/write/close, hotplug subscription or run_control, and encodes the
 * answer. Open ports live in ports_ under handles counted up from next_handle_. Port listeners and
 * the hotplug subscription post events to the client's Outbox through a weak_ptr, so callbacks
 * that fire after the outbox is gone do nothing. close drops the subscription and closes every
 * port.
 */
#include "sim/core/server/request_handler.hpp"

#include <exception>

#include "quillbox/errors.hpp"
#include "quillbox/platform/simulator_protocol.hpp"
#include "quillbox/platform/simulator_serial.hpp"
#include "sim/core/control.hpp"
#include "sim/core/util/json_values.hpp"

namespace quillbox::sim {

namespace {

using nlohmann::json;
namespace simproto = platform::simproto;

// The "id" a response echoes. Only a number, a text or null is echoed: an unchecked structure
// could be nested deeply enough to exhaust the stack of the writer that serialises it.
json request_id(const json& request) {
    const auto found = request.find("id");
    if (found == request.end())
        return nullptr;
    if (!found->is_number() && !found->is_string() && !found->is_null())
        throw ValueError("The request's id must be a number, a text or null");
    return *found;
}

// The handle a failed report write is reported for: a whole number, or null.
json handle_of(const json& request) {
    const auto found = request.find("handle");
    return found != request.end() && found->is_number_integer() ? *found : json(nullptr);
}

}  // namespace

RequestHandler::RequestHandler(Simulator& simulator, std::shared_ptr<Outbox> outbox)
    : simulator_(simulator), outbox_(std::move(outbox)) {}

std::optional<std::string> RequestHandler::handle_line(std::string_view line) {
    // id and reply keep their defaults, null and true, until they are read, so a line that fails
    // to decode still gets an error answer with a null id.
    json response;
    json id = nullptr;
    bool reply = true;
    try {
        auto request = simproto::decode(line);
        id = request_id(request);
        // With "reply": false a successful request produces no answer line at all.
        reply = request.value("reply", true);
        response = dispatch(request);
        response["id"] = id;
        response["ok"] = true;
    } catch (...) {
        response = simproto::failure_response(id, std::current_exception());
        // A failure is still reported when no reply was asked for. It becomes a write_failed event
        // carrying last_handle_, the handle recorded by the most recent write op.
        if (!reply) {
            // An unacknowledged write reports its failure as an event of its handle.
            response.erase("id");
            response.erase("ok");
            response["event"] = "write_failed";
            response["handle"] = last_handle_;
            reply = true;
        }
    }
    if (!reply)
        return std::nullopt;
    return simproto::encode(response);
}

void RequestHandler::close() {
    // The subscription is dropped before the ports close.
    subscription_.reset();
    for (auto& [handle, port] : ports_)
        port->close();
    ports_.clear();
}

json RequestHandler::dispatch(const json& request) {
    auto op = json_argument<std::string>(request, "op");
    if (op == "hello")
        return {{"protocol", simproto::PROTOCOL_VERSION}, {"server", "quillbox-sim"}};
    if (op == "enumerate") {
        json devices = json::array();
        // vendor_id and product_id are optional, and 0 is passed to enumerate when they are
        // absent.
        auto vendor = request.contains("vendor_id")
                          ? json_argument<std::uint16_t>(request, "vendor_id")
                          : std::uint16_t{0};
        auto product = request.contains("product_id")
                           ? json_argument<std::uint16_t>(request, "product_id")
                           : std::uint16_t{0};
        for (const auto& device : simulator_.bus().enumerate(vendor, product))
            devices.push_back(simproto::device_to_json(device));
        return {{"devices", devices}};
    }
    if (op == "open")
        return open(json_argument<std::string>(request, "path"));
    if (op == "serial_ports") {
        json ports = json::array();
        for (const auto& port : simulator_.serial_bus().list())
            ports.push_back(simproto::serial_port_to_json(port));
        return {{"ports", ports}};
    }
    if (op == "write") {
        // The handle is recorded before the write, so a write that throws reports its own handle.
        // The handle is null when it is not a whole number.
        last_handle_ = handle_of(request);
        port(request).write(from_hex(json_argument<std::string>(request, "data")));
        return json::object();
    }
    if (op == "close") {
        auto handle = json_argument<std::int64_t>(request, "handle");
        // port() throws KeyError for an unknown handle, so the erase runs only for a handle that
        // is open.
        port(request).close();
        ports_.erase(handle);
        return json::object();
    }
    if (op == "subscribe") {
        subscribe();
        return json::object();
    }
    if (op == "unsubscribe") {
        subscription_.reset();
        return json::object();
    }
    // Every op not matched above, including an unknown one, goes to run_control.
    return run_control(simulator_, request);
}

json RequestHandler::open(const std::string& path) {
    auto opened = simulator_.bus().open(path);
    // Handles only count up, so a closed handle's number is not reused by this handler.
    auto handle = next_handle_++;
    // The listeners hold only a weak_ptr, so an open port does not keep the outbox alive. post's
    // result is ignored, and events are dropped once the outbox has closed.
    std::weak_ptr<Outbox> outbox = outbox_;
    opened->set_listener(
        [outbox, handle](const Bytes& report) {
            if (auto target = outbox.lock())
                target->post(simproto::encode(
                    {{"event", "report"}, {"handle", handle}, {"data", to_hex(report)}}));
        },
        [outbox, handle] {
            if (auto target = outbox.lock())
                target->post(simproto::encode({{"event", "closed"}, {"handle", handle}}));
        });
    ports_[handle] = std::move(opened);
    return {{"handle", handle}};
}

HidPort& RequestHandler::port(const json& request) {
    auto found = ports_.find(json_argument<std::int64_t>(request, "handle"));
    if (found == ports_.end())
        throw KeyError("No open handle with that number");
    return *found->second;
}

void RequestHandler::subscribe() {
    std::weak_ptr<Outbox> outbox = outbox_;
    subscription_ = simulator_.bus().subscribe([outbox](const BusEvent& event) {
        auto target = outbox.lock();
        if (!target)
            return;
        // Any event kind other than Connected is reported as "disconnected".
        bool connected = event.kind == platform::HotplugEvent::Connected;
        target->post(simproto::encode({{"event", connected ? "connected" : "disconnected"},
                                       {"device", simproto::device_to_json(event.device)}}));
    });
}

}  // namespace quillbox::sim
