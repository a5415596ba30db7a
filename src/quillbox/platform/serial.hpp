#pragma once
// The serial-port seam: listing the machine's serial ports with the USB identity of the device
// behind each, and opening one by name. Backends: QSerialPort (real ports, and the simulator's
// pseudo-terminals, which are opened exactly like real ports) with the port list from the
// machine or from the key simulator.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::platform {

// One serial port. The USB members are absent for ports that are not USB devices, or when the
// system does not know them.
struct SerialPortInfo {
    std::string port;  // the name to open: a device path, or a COM name on Windows
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> serial_number;
};

struct SerialPortSettings {
    std::uint32_t baud_rate = 115200;
    bool rts_cts = true;  // hardware flow control
    // How long one read waits for the first byte.
    std::chrono::milliseconds read_timeout{1000};
};

// An open serial port; closed by close() or destruction, whichever comes first.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // Queues the bytes for writing; they go out in order, at the latest on flush(). Throws
    // IoError with the system's reason when the port refuses them.
    virtual void write(ByteView data) = 0;

    // Writes whatever write() has queued. Throws IoError as write() does.
    virtual void flush() {}

    // Reads what has arrived, at most `max` bytes, waiting up to the read time-out for the first
    // one; empty when nothing came in time. Throws IoError when the port is gone.
    virtual Bytes read(std::size_t max) = 0;

    // Closing twice does nothing.
    virtual void close() = 0;
};

class SerialBackend {
  public:
    virtual ~SerialBackend() = default;

    // The serial ports present now, in the system's order.
    virtual std::vector<SerialPortInfo> list_ports() = 0;

    // Opens the port named `port`. Throws IoError with the system's reason when it cannot.
    virtual std::unique_ptr<SerialPort> open(const std::string& port,
                                             const SerialPortSettings& settings) = 0;
};

}  // namespace quillbox::platform
