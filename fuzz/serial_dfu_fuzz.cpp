// The nRF52 serial DFU client reading the bootloader's answers: every read of the port gives the
// next chunk of the input (SLIP frames, possibly broken, overlong or out of order), through ping,
// receipts, MTU, object selection and resumption, checksums and executes of a small package.

#include <memory>

#include "fuzz_input.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport_serial.hpp"
#include "quillbox/platform/platform.hpp"
#include "target.hpp"

namespace {

using namespace quillbox;

constexpr const char* PORT = "/dev/ttyACM-fuzz";

// Every read first takes one byte of the input. A 0xFF byte makes the port vanish with an IoError.
// Any other byte lets the read return the next chunk, cut to `max`. Writes are dropped, so what
// the client sends never changes what it reads back.
class FuzzPort : public platform::SerialPort {
  public:
    explicit FuzzPort(fuzzing::Input& input) : input_(input) {}
    void write(ByteView) override {}
    Bytes read(std::size_t max) override {
        if (input_.byte() == 0xFF)
            throw IoError("The serial port is gone");
        auto bytes = input_.chunk();
        if (bytes.size() > max)
            bytes.resize(max);
        return bytes;
    }
    void close() override {}

  private:
    fuzzing::Input& input_;
};

class FuzzBackend : public platform::SerialBackend {
  public:
    // Keeps a reference to the pointer rather than its value. The backend is built once for the
    // process, while each run points `current` at a new input, so open() always wraps whichever
    // input is current at that moment.
    explicit FuzzBackend(fuzzing::Input*& input) : input_(input) {}
    std::vector<platform::SerialPortInfo> list_ports() override {
        // Listing always offers this single port, under the same name the transport is given.
        return {{PORT, 0x1915, 0x521F, "0011223344"}};
    }
    std::unique_ptr<platform::SerialPort> open(const std::string&,
                                               const platform::SerialPortSettings&) override {
        return std::make_unique<FuzzPort>(*input_);
    }

  private:
    fuzzing::Input*& input_;
};

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    // These statics live for the whole process, so the platform is installed once. The `current`
    // pointer is what ties the platform to each run's input.
    static fuzzing::Input* current = nullptr;
    static const platform::ScopedPlatform scope(
        platform::Platform{nullptr, {}, std::make_shared<FuzzBackend>(current)});
    (void)logging;
    (void)scope;
    fuzzing::Input input(data, size);
    current = &input;
    // The setup byte sizes the init packet to 32 to 95 bytes and also feeds the last two transport
    // arguments. For example, 0xA5 gives 165 % 64 = 37, so 69 bytes; 0xA5 >> 5 = 5; and bit 4 is
    // clear, so false.
    const auto setup = input.byte();
    const Bytes init_packet(32 + setup % 64, 0x12);
    // The next byte sizes the firmware at 100 plus 17 per step, so 100 to 4435 bytes.
    const Bytes firmware(100 + input.byte() * 17u, 0x34);
    cantrel::nrf52::DfuTransportSerial transport(PORT, 115200, true, std::chrono::milliseconds(0),
                                                 static_cast<std::uint16_t>(setup >> 5),
                                                 (setup & 16) != 0);
    // A zero poll interval keeps the search for the port from waiting between listings.
    transport.set_listing_poll(std::chrono::milliseconds(0));
    // A quillbox::Error from any step ends the sequence quietly, and close() still runs
    // afterwards.
    fuzzing::expect_refusal([&] {
        transport.open();
        transport.send_init_packet(init_packet);
        transport.send_firmware(firmware);
    });
    transport.close();
    // Cleared so that no later open() reaches this run's input once it has gone out of scope.
    current = nullptr;
    return 0;
}
