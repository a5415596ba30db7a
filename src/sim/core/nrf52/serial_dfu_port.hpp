#pragma once
// A virtual nRF52 bootloader on its serial port: a pseudo-terminal whose far end the host opens
// like any USB serial port. A thread reads the SLIP frames, hands them to the key's DfuTarget
// and writes the answers back. The simulator holds the terminal's near end (and an idle handle
// of the far end, so the terminal lives while no host has it open); destruction ends the thread
// and removes the terminal, which the host sees as a vanished port.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "quillbox/logging.hpp"
#include "quillbox/platform/serial.hpp"
#include "sim/core/nrf52/dfu_target.hpp"

namespace quillbox::sim::nrf52 {

class SerialDfuPort {
  public:
    // Called on the port's thread after a reply that ends the link (DropLink, Activate); it must
    // hand the work to another thread, since the port's owner destroys the port in response.
    using LinkEvent = std::function<void(DfuTarget::Reply::After, const Version& installed)>;

    // `identity` carries the USB ids and serial number; the port name is the terminal's.
    SerialDfuPort(platform::SerialPortInfo identity, std::shared_ptr<DfuTarget> target,
                  LinkEvent on_link_event, logging::Logger logger);
    ~SerialDfuPort();
    SerialDfuPort(const SerialDfuPort&) = delete;
    SerialDfuPort& operator=(const SerialDfuPort&) = delete;

    const platform::SerialPortInfo& info() const noexcept { return info_; }

  private:
    void run();
    // False when the bytes could not all go out (nobody reads, or the port is ending).
    bool send(ByteView bytes);
    // An answer's frame, slowly while the target says so.
    bool send_answer(ByteView frame);
    void send_endless_frame();

    platform::SerialPortInfo info_;
    std::shared_ptr<DfuTarget> target_;
    LinkEvent on_link_event_;
    logging::Logger logger_;
    int master_ = -1;
    int idle_slave_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> link_ended_{false};
    std::thread thread_;
};

}  // namespace quillbox::sim::nrf52
