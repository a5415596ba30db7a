#include "quillbox/fido2/connection_transport.hpp"

#include <fido.h>

#include <algorithm>

#include <fmt/format.h>

#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillbox/util/cbor_bounds.hpp"

namespace quillbox::fido2::detail {

namespace {

const logging::Logger& logger() {
    static const logging::Logger instance("quillbox.fido2");
    return instance;
}

// libfido2 learns its I/O handle only from the open call, which gets a path and nothing else:
// the transport being opened on this thread is handed over here for the duration of that call.
thread_local ConnectionTransport* opening = nullptr;

class OpeningScope {
  public:
    explicit OpeningScope(ConnectionTransport& transport) { opening = &transport; }
    ~OpeningScope() { opening = nullptr; }
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;
};

void* io_open(const char*) {
    return opening;
}

// The connection belongs to the device layer, which closes it.
void io_close(void*) {}

// With transport functions set libfido2 never reads or writes reports itself.
int io_read(void*, unsigned char*, std::size_t, int) {
    return -1;
}

int io_write(void*, const unsigned char*, std::size_t) {
    return -1;
}

constexpr fido_dev_io_t CONNECTION_IO = {io_open, io_close, io_read, io_write};

ConnectionTransport* transport_of(fido_dev_t* device) {
    return static_cast<ConnectionTransport*>(fido_dev_io_handle(device));
}

int transport_send(fido_dev_t* device, std::uint8_t command, const unsigned char* data,
                   std::size_t length) {
    auto* transport = transport_of(device);
    return transport != nullptr ? transport->send(command, data, length) : -1;
}

int transport_receive(fido_dev_t* device, std::uint8_t command, unsigned char* buffer,
                      std::size_t capacity, int) {
    auto* transport = transport_of(device);
    return transport != nullptr ? transport->receive(command, buffer, capacity) : -1;
}

constexpr fido_dev_transport_t CONNECTION_TRANSPORT = {transport_receive, transport_send};

// The INIT answer for the connection's channel, echoing libfido2's nonce.
Bytes init_answer(const ctaphid::Connection& connection, ByteView nonce) {
    const auto& init = connection.init_response();
    Bytes answer(nonce.begin(), nonce.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        answer.push_back(static_cast<std::uint8_t>(init.channel >> shift));
    answer.insert(answer.end(),
                  {init.protocol_version, init.major, init.minor, init.build, init.capabilities});
    return answer;
}

}  // namespace

void ConnectionTransport::install(fido_dev_t* device) {
    int status = fido_dev_set_io_functions(device, &CONNECTION_IO);
    if (status == FIDO_OK)
        status = fido_dev_set_transport_functions(device, &CONNECTION_TRANSPORT);
    if (status != FIDO_OK)
        throw Error(fmt::format("Cannot route libfido2 over the CTAPHID connection: {}",
                                fido_strerr(status)));
}

int ConnectionTransport::open_device(fido_dev_t* device) {
    OpeningScope scope(*this);
    return fido_dev_open(device, connection_.descriptor().path.c_str());
}

int ConnectionTransport::send(std::uint8_t command, const unsigned char* data, std::size_t length) {
    failure_ = nullptr;
    secure_wipe(answer_.data(), answer_.size());
    answer_.clear();
    ByteView payload(data, length);
    try {
        switch (command) {
            case ctaphid::command::INIT:
                if (length != ctaphid::NONCE_SIZE)
                    throw ValueError(
                        fmt::format("A CTAPHID INIT carries an 8-byte nonce, not {}", length));
                answer_ = init_answer(connection_, payload);
                break;
            case ctaphid::command::CANCEL:
                // Every request has been answered in full by the time libfido2 could cancel it.
                break;
            default:
                answer_ = connection_.call(command, payload);
                // libfido2 decodes the CBOR of an answer with libcbor, which reserves room for
                // every declared element first: a few hostile bytes must not make it allocate
                // gigabytes.
                if (command == ctaphid::command::CBOR && answer_.size() > 1 && answer_[0] == 0 &&
                    !util::cbor_item_size(ByteView(answer_).subspan(1))) {
                    answer_.clear();
                    throw ValueError("The key sent a malformed CBOR answer");
                }
                break;
        }
        return static_cast<int>(length);
    } catch (const std::exception& e) {
        logger().debug("fido2: CTAPHID command 0x{:02x} failed: {}", command, e.what());
        failure_ = std::current_exception();
        return -1;
    }
}

int ConnectionTransport::receive(std::uint8_t, unsigned char* buffer, std::size_t capacity) {
    if (failure_)
        return -1;
    if (answer_.size() > capacity) {
        failure_ = std::make_exception_ptr(ValueError(
            fmt::format("The key's answer is longer than the {} bytes expected", capacity)));
        return -1;
    }
    std::copy(answer_.begin(), answer_.end(), buffer);
    int received = static_cast<int>(answer_.size());
    // Answers of the PIN exchanges carry key-agreement material.
    secure_wipe(answer_.data(), answer_.size());
    answer_.clear();
    return received;
}

}  // namespace quillbox::fido2::detail
