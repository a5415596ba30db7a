#pragma once
// A serial-port seam whose far end is a function: every SLIP frame the host writes is decoded and
// handed to `answer`, and the messages it returns are framed and queued for the host's reads. A
// read with nothing queued returns at once with nothing, as a read time-out would. A dribbling
// port gives one byte per read, after a pause.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/slip.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/platform/serial.hpp"

namespace quillbox::testing {

struct FakeSerialState {
    // Decoded request → decoded responses.
    std::function<std::vector<Bytes>(const Bytes&)> answer;
    std::vector<platform::SerialPortInfo> ports;
    std::vector<Bytes> requests;
    std::deque<std::uint8_t> pending;  // bytes for the host to read
    Bytes raw_after_next_request;      // sent once, as is, after the next request
    int opened = 0;
    int closed = 0;
    bool fail_open = false;
    std::optional<std::size_t> fail_write_after;  // requests accepted before writes fail
    std::chrono::milliseconds dribble{0};         // pause before each byte, one byte per read
    std::function<void()> on_open;                // runs as the host opens the port
    int reads = 0;
};

class FakeSerialPort : public platform::SerialPort {
  public:
    explicit FakeSerialPort(std::shared_ptr<FakeSerialState> state) : state_(std::move(state)) {}
    ~FakeSerialPort() override { close(); }

    void write(ByteView data) override {
        if (closed_)
            throw IoError("closed");
        for (auto byte : data) {
            if (!cantrel::nrf52::Slip::decode_add_byte(byte, frame_, slip_state_))
                continue;
            if (state_->fail_write_after && state_->requests.size() >= *state_->fail_write_after)
                throw IoError("Input/output error");
            state_->requests.push_back(frame_);
            auto answers = state_->answer ? state_->answer(frame_) : std::vector<Bytes>{};
            frame_.clear();
            for (const auto& message : answers)
                for (auto b : cantrel::nrf52::Slip::encode(message))
                    state_->pending.push_back(b);
            for (auto b : std::exchange(state_->raw_after_next_request, {}))
                state_->pending.push_back(b);
        }
    }

    Bytes read(std::size_t max) override {
        if (closed_)
            throw IoError("closed");
        ++state_->reads;
        if (state_->dribble.count() > 0) {
            if (state_->pending.empty())
                return {};
            std::this_thread::sleep_for(state_->dribble);
            max = 1;
        }
        Bytes out;
        while (!state_->pending.empty() && out.size() < max) {
            out.push_back(state_->pending.front());
            state_->pending.pop_front();
        }
        return out;
    }

    void close() override {
        if (!closed_) {
            closed_ = true;
            ++state_->closed;
        }
    }

  private:
    std::shared_ptr<FakeSerialState> state_;
    Bytes frame_;
    cantrel::nrf52::Slip::State slip_state_ = cantrel::nrf52::Slip::SLIP_STATE_DECODING;
    bool closed_ = false;
};

class FakeSerialBackend : public platform::SerialBackend {
  public:
    explicit FakeSerialBackend(std::shared_ptr<FakeSerialState> state) : state_(std::move(state)) {}

    std::vector<platform::SerialPortInfo> list_ports() override { return state_->ports; }

    std::unique_ptr<platform::SerialPort> open(const std::string&,
                                               const platform::SerialPortSettings&) override {
        if (state_->fail_open)
            throw IoError("Permission denied");
        if (state_->on_open)
            state_->on_open();
        ++state_->opened;
        return std::make_unique<FakeSerialPort>(state_);
    }

  private:
    std::shared_ptr<FakeSerialState> state_;
};

}  // namespace quillbox::testing
