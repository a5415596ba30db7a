#pragma once
// The host side of an nRF52 DFU transfer, whatever carries it: open, send the init packet, send
// the firmware, close, with progress events in between.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cantrel::nrf52 {

// A failed CRC or offset comparison while streaming an object.
class ValidationException : public NordicSemiException {
  public:
    explicit ValidationException(std::string message) : NordicSemiException(std::move(message)) {}
};

enum class DfuEvent { PROGRESS_EVENT = 1 };

class DfuTransport {
  public:
    using EventCallback = std::function<void(std::uint64_t progress)>;

    virtual ~DfuTransport() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual void send_init_packet(ByteView init_packet) = 0;
    virtual void send_firmware(ByteView firmware) = 0;

    // Callbacks of one event type run in registration order; one that throws stops the delivery
    // and the transfer.
    void register_events_callback(DfuEvent event_type, EventCallback callback) {
        callbacks_[event_type].push_back(std::move(callback));
    }

  protected:
    void send_event(DfuEvent event_type, std::uint64_t progress) {
        auto found = callbacks_.find(event_type);
        if (found == callbacks_.end())
            return;
        for (const auto& callback : found->second)
            callback(progress);
    }

  private:
    std::map<DfuEvent, std::vector<EventCallback>> callbacks_;
};

}  // namespace quillbox::cantrel::nrf52
