/*
 * Lists the ports present on the SerialBus. Opening passes the name and settings straight to
 * platform::open_qt_serial_port, so the bus decides which ports are listed but not how a port is
 * opened.
 */
#include "sim/core/bus/inprocess_serial.hpp"

#include "quillbox/platform/backends.hpp"

namespace quillbox::sim {

namespace {

class InProcessSerialBackend : public platform::SerialBackend {
  public:
    explicit InProcessSerialBackend(std::shared_ptr<SerialBus> bus) : bus_(std::move(bus)) {}

    std::vector<platform::SerialPortInfo> list_ports() override { return bus_->list(); }

    std::unique_ptr<platform::SerialPort> open(const std::string& port,
                                               const platform::SerialPortSettings& settings) override {
        return platform::open_qt_serial_port(port, settings);
    }

  private:
    std::shared_ptr<SerialBus> bus_;
};

}  // namespace

std::shared_ptr<platform::SerialBackend> make_inprocess_serial_backend(
    std::shared_ptr<SerialBus> bus) {
    return std::make_shared<InProcessSerialBackend>(std::move(bus));
}

}  // namespace quillbox::sim
