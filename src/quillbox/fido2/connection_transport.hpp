#pragma once
// Lets libfido2 speak CTAP2 over a CTAPHID connection that the device layer already holds, on
// that connection's channel, instead of opening a HID handle and framing CTAPHID itself.
//
// libfido2 hands over whole CTAPHID messages (command and payload) through its transport
// functions; the connection frames them, waits through keep-alives and returns the answer. The
// channel was allocated when the connection was made, so libfido2's INIT is answered here from
// the connection's own INIT answer rather than sent to the key again.
//
// A failure of the connection (a CTAPHID ERROR with its code, a vanished key, a time-out) only
// reaches libfido2 as "transmission failed"; it is kept so that the caller can report the real
// one.

#include <exception>
#include <memory>

#include "quillbox/bytes.hpp"

extern "C" {
struct fido_dev;
typedef struct fido_dev fido_dev_t;
}

namespace quillbox::ctaphid {
class Connection;
}

namespace quillbox::fido2::detail {

class ConnectionTransport {
  public:
    // The connection is borrowed: it must outlive the libfido2 device that uses this transport.
    explicit ConnectionTransport(ctaphid::Connection& connection) : connection_(connection) {}
    ConnectionTransport(const ConnectionTransport&) = delete;
    ConnectionTransport& operator=(const ConnectionTransport&) = delete;

    // Sets libfido2's I/O and transport functions on `device` (not yet opened). Until the device
    // is opened through open_device(), libfido2 does not know which transport to use.
    void install(fido_dev_t* device);
    // Opens `device` (after install) on this transport; returns libfido2's status.
    int open_device(fido_dev_t* device);

    // The failure of the connection behind the last libfido2 status, absent when libfido2 failed
    // on its own. Cleared at the start of every request.
    std::exception_ptr last_failure() const noexcept { return failure_; }

    // libfido2's callbacks, routed to the transport of the device they are called for.
    int send(std::uint8_t command, const unsigned char* data, std::size_t length);
    int receive(std::uint8_t command, unsigned char* buffer, std::size_t capacity);

  private:
    ctaphid::Connection& connection_;
    Bytes answer_;
    std::exception_ptr failure_;
};

}  // namespace quillbox::fido2::detail
