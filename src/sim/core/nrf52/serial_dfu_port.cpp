/*
 * Runs a simulated serial DFU bootloader on a pseudo-terminal. The constructor creates and
 * configures the terminal and a stop pipe, then starts run() on its own thread. run decodes SLIP
 * frames from the terminal, passes each to DfuTarget::handle, writes the reply and acts on its
 * After step. The stop pipe is how the thread is told to end: the destructor writes to it, and
 * every wait in run, send and send_answer also watches it. Once a reply ends the link, further
 * input is read and thrown away until the port is destroyed.
 */
#include "sim/core/nrf52/serial_dfu_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "quillbox/errors.hpp"
#include "sim/core/nrf52/slip_wire.hpp"

namespace quillbox::sim::nrf52 {

namespace {

// How long a blocked write waits for the host to read before the bytes are given up.
constexpr int WRITE_PATIENCE_MS = 1000;
// Upper bound on the bytes one endless frame writes, 64 KiB.
constexpr std::size_t ENDLESS_LIMIT = 64u << 10;

[[noreturn]] void fail(const char* what) {
    throw IoError(std::string("Cannot create the bootloader's serial port: ") + what + ": " +
                      std::strerror(errno),
                  errno);
}

}  // namespace

SerialDfuPort::SerialDfuPort(platform::SerialPortInfo identity, std::shared_ptr<DfuTarget> target,
                             LinkEvent on_link_event, logging::Logger logger)
    : info_(std::move(identity)),
      target_(std::move(target)),
      on_link_event_(std::move(on_link_event)),
      logger_(std::move(logger)) {
    // Any failure closes whatever was opened (unset handles stay -1) and rethrows before the
    // thread exists, so nothing is left running.
    try {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0)
            fail("posix_openpt");
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            fail("unlockpt");
        char name[128];
        if (::ptsname_r(master_, name, sizeof(name)) != 0)
            fail("ptsname");
        info_.port = name;
        // Holding the far end open keeps the terminal alive between hosts; it is also the handle
        // whose mode is set to raw.
        idle_slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (idle_slave_ < 0)
            fail("open");
        // A serial line carries bytes as they are: no echo, no line editing, no translation.
        termios mode{};
        if (::tcgetattr(idle_slave_, &mode) != 0)
            fail("tcgetattr");
        ::cfmakeraw(&mode);
        if (::tcsetattr(idle_slave_, TCSANOW, &mode) != 0)
            fail("tcsetattr");
        if (::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0)
            fail("pipe");
        // The near end is non-blocking, so reads and writes return at once. Waiting happens only
        // in poll, where the stop pipe can interrupt it.
        int flags = ::fcntl(master_, F_GETFL);
        ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    } catch (...) {
        for (int fd : {master_, idle_slave_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
        throw;
    }
    thread_ = std::thread([this] { run(); });
    logger_.info("serial DFU bootloader at {}", info_.port);
}

// One byte on the stop pipe wakes the thread from any poll. The handles are closed only after
// join, so the thread never uses a closed one.
SerialDfuPort::~SerialDfuPort() {
    char byte = 1;
    [[maybe_unused]] auto written = ::write(stop_[1], &byte, 1);
    thread_.join();
    for (int fd : {master_, idle_slave_, stop_[0], stop_[1]})
        ::close(fd);
}

void SerialDfuPort::run() {
    // The receiver drops frames whose wire length exceeds the target's MTU.
    SlipReceiver receiver(target_->mtu());
    std::uint8_t buffer[4096];
    while (true) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before reading, so a stop request ends the thread even when host bytes are
        // waiting.
        if (fds[1].revents != 0)
            return;
        auto n = ::read(master_, buffer, sizeof(buffer));
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // Nobody on the far end: wait rather than spin.
            ::poll(&fds[1], 1, 50);
            continue;
        }
        // After DropLink or Activate, bytes are still read, so the host's writes do not pile up in
        // the terminal, but they are no longer handled.
        if (link_ended_)
            continue;
        // The link_ended_ check also stops handling the rest of a read that arrived after the
        // ending frame.
        for (ssize_t i = 0; i < n && !link_ended_; ++i) {
            auto frame = receiver.feed(buffer[i]);
            if (!frame)
                continue;
            auto reply = target_->handle(*frame);
            // The answer goes out before the after-step, so the host receives the reply to the
            // request that ends the link.
            if (reply.message)
                send_answer(slip_frame(*reply.message));
            switch (reply.after) {
                case DfuTarget::Reply::After::Nothing:
                    break;
                case DfuTarget::Reply::After::EndlessFrame:
                    send_endless_frame();
                    break;
                case DfuTarget::Reply::After::DropLink:
                case DfuTarget::Reply::After::Activate:
                    link_ended_ = true;
                    on_link_event_(reply.after, reply.installed);
                    break;
            }
        }
    }
}

// The pause is read again before each byte, so clearing the fault mid-frame sends the rest at
// once. Example: a 20 ms pause and a five-byte frame take four pauses, 80 ms.
bool SerialDfuPort::send_answer(ByteView frame) {
    // A slow bootloader: a byte at a time, for as long as the fault lasts; the port still ends
    // at once when asked to.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const auto pause = target_->byte_pause();
        if (pause.count() == 0)
            return send(frame.subspan(i));
        if (i > 0) {
            pollfd stop{stop_[0], POLLIN, 0};
            // Waiting on the stop pipe instead of sleeping lets the destructor cut a slow answer
            // short.
            if (::poll(&stop, 1, static_cast<int>(pause.count())) != 0)
                return false;
        }
        if (!send(frame.subspan(i, 1)))
            return false;
    }
    return true;
}

bool SerialDfuPort::send(ByteView bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // A zero-byte write or EAGAIN/EINTR waits for room; any other error gives up.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd fds[2] = {{master_, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
        // A timeout, a poll error or a stop request gives up the remaining bytes.
        if (::poll(fds, 2, WRITE_PATIENCE_MS) <= 0 || fds[1].revents != 0)
            return false;
    }
    return true;
}

void SerialDfuPort::send_endless_frame() {
    // As much as the terminal takes at once, never an END: longer than any frame a host may
    // accept. What the host leaves unread, its next opening of the port discards.
    logger_.info("sending an endless frame");
    const Bytes filler(256, 0x55);
    std::size_t sent = 0;
    // Stops at the limit or at the first write that takes nothing. The non-blocking near end
    // returns once the terminal is full, so this never blocks.
    while (sent < ENDLESS_LIMIT) {
        auto n = ::write(master_, filler.data(), filler.size());
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace quillbox::sim::nrf52
