/*
 * Turns messages into newline-ended JSON lines of the simulator protocol and back, and converts
 * HID device descriptions to and from JSON. Failures cross the connection as data.
 * failure_response() on the daemon's side records the exception's kind, its text and its errno or
 * CTAP code. raise_if_failed() on the client's side throws an exception of that kind again.
 */
#include "quillbox/platform/simulator_protocol.hpp"

#include <cerrno>

#include "quillbox/errors.hpp"

namespace quillbox::platform::simproto {

// dump with indent -1 writes the object on one line, so the trailing newline is what ends each
// message.
std::string encode(const nlohmann::json& message) {
    // Invalid UTF-8 in a text (a device string, an error message) is replaced, not thrown.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

nlohmann::json decode(std::string_view line) {
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing; arrays
    // and scalars are refused as well.
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        throw IoError("The key simulator sent a malformed message", EPROTO);
    return message;
}

nlohmann::json device_to_json(const HidDeviceInfo& device) {
    return {{"path", device.path},
            {"vendor_id", device.vendor_id},
            {"product_id", device.product_id},
            {"serial_number", device.serial_number},
            {"product_string", device.product_string},
            {"usage_page", device.usage_page},
            {"usage", device.usage}};
}

HidDeviceInfo device_from_json(const nlohmann::json& device) {
    try {
        HidDeviceInfo info;
        // path and both ids are required, and at() throws for a missing one; the other fields fall
        // back to empty or 0.
        info.path = device.at("path").get<std::string>();
        info.vendor_id = device.at("vendor_id").get<std::uint16_t>();
        info.product_id = device.at("product_id").get<std::uint16_t>();
        info.serial_number = member_or<std::string>(device, "serial_number", "");
        info.product_string = member_or<std::string>(device, "product_string", "");
        info.usage_page = member_or<std::uint16_t>(device, "usage_page", 0);
        info.usage = member_or<std::uint16_t>(device, "usage", 0);
        return info;
    } catch (const nlohmann::json::exception&) {
        // Any JSON error from a missing or mistyped field leaves as one IoError, so callers see a
        // single failure type.
        throw IoError("The key simulator sent a malformed device description", EPROTO);
    }
}

nlohmann::json failure_response(const nlohmann::json& id, const std::exception_ptr& failure) {
    // The request's id is echoed unchanged, so a null id yields a refusal that answers no request.
    nlohmann::json response{{"id", id}, {"ok", false}};
    try {
        // Rethrowing lets the catch clauses sort the stored exception by type; the first clause
        // that matches writes kind and details.
        std::rethrow_exception(failure);
    } catch (const IoError& e) {
        response["kind"] = "io";
        response["errno"] = e.error_number();
        response["error"] = e.what();
    } catch (const CtapError& e) {
        response["kind"] = "ctap";
        response["code"] = e.code();
        response["error"] = e.what();
    } catch (const ValueError& e) {
        response["kind"] = "value";
        response["error"] = e.what();
    } catch (const KeyError& e) {
        response["kind"] = "key";
        response["error"] = e.what();
    } catch (const std::exception& e) {
        response["kind"] = "error";
        response["error"] = e.what();
    } catch (...) {
        response["kind"] = "error";
        response["error"] = "unknown failure";
    }
    return response;
}

void raise_if_failed(const nlohmann::json& response) {
    const auto ok = response.find("ok");
    // A missing or non-boolean ok is a protocol error, not a failure reported by the daemon.
    if (ok == response.end() || !ok->is_boolean())
        throw IoError("The key simulator sent a malformed message", EPROTO);
    if (ok->get<bool>())
        return;
    // A missing or non-string error text gets a generic message.
    std::string text = response.contains("error") && response["error"].is_string()
                           ? response["error"].get<std::string>()
                           : std::string("The key simulator refused the request");
    auto kind = member_or<std::string>(response, "kind", "error");
    if (kind == "io")
        throw IoError(text, member_or(response, "errno", EIO));
    // A missing code becomes ctap_code::OTHER.
    if (kind == "ctap")
        throw CtapError(member_or<std::uint8_t>(response, "code", ctap_code::OTHER), text);
    if (kind == "value")
        throw ValueError(text);
    if (kind == "key")
        throw KeyError(text);
    if (kind == "error")
        throw Error(text);
    // An unknown kind is treated as a malformed message.
    throw IoError("The key simulator sent a malformed message", EPROTO);
}

}  // namespace quillbox::platform::simproto
