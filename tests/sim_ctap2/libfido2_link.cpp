/*
 * Connects libfido2 to the simulated CTAP2 applet inside the test process, with no HID device in
 * between. Each link registers under a path made from its address; io_open finds the link by that
 * path, and the handle it returns comes back to the transport callbacks. transport_tx works out
 * each answer at once, answering INIT itself and passing CBOR requests to the applet with the
 * link's key, and keeps the answer with its command; transport_rx copies it out. The protocol of
 * each clientPIN request is recorded along the way.
 */
#include "libfido2_link.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "cbor_writer.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"

namespace test_platform {

namespace {

// CTAPHID commands as libfido2 names them to its transport functions (without the frame bit).
constexpr std::uint8_t CTAPHID_INIT = 0x06;
constexpr std::uint8_t CTAPHID_CBOR = 0x10;
constexpr std::uint8_t CTAPHID_CANCEL = 0x11;

constexpr std::uint8_t CAPABILITY_WINK = 0x01;
constexpr std::uint8_t CAPABILITY_CBOR = 0x04;
constexpr std::uint8_t CAPABILITY_NO_MSG = 0x08;
constexpr std::size_t NONCE_SIZE = 8;
constexpr std::uint8_t CLIENT_PIN = 0x06;
constexpr std::uint64_t GET_PIN_RETRIES = 0x01;

// The pinUvAuthProtocol a clientPIN request works with; getPINRetries names one it does not use.
std::optional<std::uint64_t> pin_protocol_of(const quillbox::Bytes& request) {
    // A request is the command byte followed by a CBOR map, so anything shorter than two bytes, or
    // not clientPIN, has no protocol.
    if (request.size() < 2 || request[0] != CLIENT_PIN)
        return std::nullopt;
    const quillbox::Bytes parameters(request.begin() + 1, request.end());
    cbor_load_result result{};
    const CborHandle map(cbor_load(parameters.data(), parameters.size(), &result));
    if (!map || !cbor_isa_map(map.get()))
        return std::nullopt;
    const cbor_item_t* protocol = map_value(map.get(), cbor_writer::integer(1));
    const cbor_item_t* subcommand = map_value(map.get(), cbor_writer::integer(2));
    // Key 1 is the protocol and key 2 the subcommand: {1: 2, 2: 5} gives 2, while {1: 1, 2: 1},
    // getPINRetries, gives nothing.
    if (protocol == nullptr || subcommand == nullptr ||
        as_unsigned(subcommand) == GET_PIN_RETRIES) {
        return std::nullopt;
    }
    return as_unsigned(protocol);
}

// libfido2 opens a device by path; the path names the link.
std::map<std::string, LibFido2Link*>& links() {
    static std::map<std::string, LibFido2Link*> registry;
    return registry;
}

}  // namespace

LibFido2Link::LibFido2Link(const nlohmann::json& options)
    : applet(quillbox::sim::make_ctap2_applet(options)),
      path_("virtual-authenticator:" + std::to_string(reinterpret_cast<std::uintptr_t>(this))),
      device_(fido_dev_new()) {
    // fido_init runs once per process, with debug output when FIDO_DEBUG is set in the
    // environment.
    static const bool initialised = [] {
        fido_init(std::getenv("FIDO_DEBUG") != nullptr ? FIDO_DEBUG : 0);
        return true;
    }();
    static_cast<void>(initialised);
    if (device_ == nullptr)
        throw std::runtime_error("fido_dev_new failed");
    // Registered before open() can be called, because io_open looks the path up here.
    links()[path_] = this;
    const fido_dev_io_t io{&io_open, &io_close, &io_read, &io_write};
    const fido_dev_transport_t transport{&transport_rx, &transport_tx};
    if (fido_dev_set_io_functions(device_, &io) != FIDO_OK ||
        fido_dev_set_transport_functions(device_, &transport) != FIDO_OK) {
        throw std::runtime_error("libfido2 refused the link's functions");
    }
}

LibFido2Link::~LibFido2Link() {
    // Unregistered last, so the path no longer resolves to this link once it is destroyed.
    fido_dev_close(device_);
    fido_dev_free(&device_);
    links().erase(path_);
}

int LibFido2Link::open() {
    return fido_dev_open(device_, path_.c_str());
}

int LibFido2Link::close() {
    return fido_dev_close(device_);
}

void* LibFido2Link::io_open(const char* path) {
    // The link itself becomes libfido2's io handle; an unknown path gives null, so opening fails.
    const auto link = links().find(path);
    return link == links().end() ? nullptr : link->second;
}

void LibFido2Link::io_close(void*) {}

// The transport functions carry every message; raw reports never flow.
int LibFido2Link::io_read(void*, unsigned char*, std::size_t, int) {
    return -1;
}
int LibFido2Link::io_write(void*, const unsigned char*, std::size_t) {
    return -1;
}

int LibFido2Link::transport_tx(fido_dev_t* device, std::uint8_t command, const unsigned char* data,
                               std::size_t size) {
    auto* link = static_cast<LibFido2Link*>(fido_dev_io_handle(device));
    if (link == nullptr)
        return -1;
    // Stored first so that transport_rx hands out an answer only to the command that produced it.
    link->pending_command_ = command;
    switch (command) {
        case CTAPHID_INIT: {
            if (size != NONCE_SIZE)
                return -1;
            // The answer is the 8-byte nonce echoed, the 8 channel_and_version bytes, then one
            // capability byte, 0x01|0x04|0x08 = 0x0D: 17 bytes in all.
            link->pending_answer_.assign(data, data + size);
            const quillbox::Bytes channel_and_version{0x00, 0x00, 0x00, 0x01, 2, 1, 0, 0};
            link->pending_answer_.insert(link->pending_answer_.end(), channel_and_version.begin(),
                                         channel_and_version.end());
            link->pending_answer_.push_back(CAPABILITY_WINK | CAPABILITY_CBOR | CAPABILITY_NO_MSG);
            return 0;
        }
        case CTAPHID_CBOR: {
            const quillbox::Bytes request(data, data + size);
            // Recorded before the applet sees the request, so refused requests count too.
            if (const auto protocol = pin_protocol_of(request)) {
                link->pin_protocols_used.insert(*protocol);
            }
            link->pending_answer_ = link->applet->handle(request, link->key);
            return 0;
        }
        case CTAPHID_CANCEL:
            return 0;
        default:
            return -1;
    }
}

int LibFido2Link::transport_rx(fido_dev_t* device, std::uint8_t command, unsigned char* buffer,
                               std::size_t size, int) {
    auto* link = static_cast<LibFido2Link*>(fido_dev_io_handle(device));
    // Refused when the answer belongs to another command or is larger than libfido2's buffer;
    // otherwise the byte count is returned.
    if (link == nullptr || command != link->pending_command_ || link->pending_answer_.size() > size)
        return -1;
    std::copy(link->pending_answer_.begin(), link->pending_answer_.end(), buffer);
    return static_cast<int>(link->pending_answer_.size());
}

}  // namespace test_platform
