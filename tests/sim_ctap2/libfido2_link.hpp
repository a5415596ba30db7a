#pragma once
// Connects libfido2 straight to a virtual authenticator, below its CTAPHID framing: libfido2's
// transport functions hand over one command and its payload, the link answers CTAPHID INIT
// itself (echoing the nonce, announcing CBOR support) and passes CTAPHID CBOR to the applet.
// libfido2 then speaks to the authenticator exactly as to a key on USB.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <fido.h>

#include "platform.hpp"

namespace test_platform {

class LibFido2Link {
  public:
    // The device is not open yet: call open().
    explicit LibFido2Link(const nlohmann::json& options = nullptr);
    ~LibFido2Link();
    LibFido2Link(const LibFido2Link&) = delete;
    LibFido2Link& operator=(const LibFido2Link&) = delete;

    int open();
    int close();
    fido_dev_t* device() const { return device_; }

    FakeKey key;
    std::shared_ptr<quillbox::sim::Applet> applet;
    // The pinUvAuthProtocol of every key agreement and PIN exchange.
    std::set<std::uint64_t> pin_protocols_used;

  private:
    static void* io_open(const char* path);
    static void io_close(void* handle);
    static int io_read(void* handle, unsigned char* buffer, std::size_t size, int timeout_ms);
    static int io_write(void* handle, const unsigned char* buffer, std::size_t size);
    static int transport_tx(fido_dev_t* device, std::uint8_t command, const unsigned char* data,
                            std::size_t size);
    static int transport_rx(fido_dev_t* device, std::uint8_t command, unsigned char* buffer,
                            std::size_t size, int timeout_ms);

    std::string path_;
    fido_dev_t* device_;
    std::uint8_t pending_command_ = 0;
    quillbox::Bytes pending_answer_;
};

}  // namespace test_platform
