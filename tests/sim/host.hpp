/*
 * Builds and parses CTAPHID traffic by hand. report() lays out a 64-byte report with a big-endian
 * channel id, and send_message cuts a payload into an init packet and numbered continuations.
 * receive puts an answer back together on one channel, transact pairs the two, and init allocates
 * a channel over the broadcast id. Host holds only a reference to the HidDevice, which must
 * outlive it, and each report it writes goes out with report number 0 in front.
 */
#pragma once
// A deliberately plain host side of CTAPHID for the simulator's tests, written apart from the
// key's own framing so that the two check each other.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/platform/hid.hpp"

namespace sim_test {

using quillbox::Bytes;
using namespace std::chrono_literals;

constexpr std::uint32_t BROADCAST = 0xFFFFFFFF;
constexpr std::uint8_t PING = 0x01, MSG = 0x03, INIT = 0x06, WINK = 0x08, CBOR = 0x10,
                       CANCEL = 0x11, KEEPALIVE = 0x3B, ERROR = 0x3F;

// A 64-byte report from raw parts, zero-padded.
inline Bytes report(std::uint32_t cid, std::vector<std::uint8_t> rest) {
    // The channel id is big-endian, so 0x01020304 becomes 01 02 03 04; callers pass at most 60
    // more bytes, and resize pads the rest with zeros.
    Bytes out{static_cast<std::uint8_t>(cid >> 24), static_cast<std::uint8_t>(cid >> 16),
              static_cast<std::uint8_t>(cid >> 8), static_cast<std::uint8_t>(cid)};
    out.insert(out.end(), rest.begin(), rest.end());
    out.resize(64, 0);
    return out;
}

inline std::uint32_t cid_of(const Bytes& r) {
    // Reads the first four bytes big-endian, the inverse of report(); r must hold at least four.
    return std::uint32_t{r[0]} << 24 | std::uint32_t{r[1]} << 16 | std::uint32_t{r[2]} << 8 | r[3];
}

struct Message {
    std::uint8_t command = 0;  // without the init bit
    Bytes payload;
    int keepalives = 0;
    std::vector<std::uint8_t> keepalive_status;
};

class Host {
  public:
    explicit Host(quillbox::platform::HidDevice& device) : device_(device) {}

    void send(const Bytes& r) {
        Bytes written{0};
        written.insert(written.end(), r.begin(), r.end());
        device_.write(written);
    }

    // Sends a message, cut by hand into an init packet of 57 and continuations of 59 bytes.
    void send_message(std::uint32_t cid, std::uint8_t command, const Bytes& payload) {
        std::vector<std::uint8_t> first{static_cast<std::uint8_t>(command | 0x80),
                                        static_cast<std::uint8_t>(payload.size() >> 8),
                                        static_cast<std::uint8_t>(payload.size())};
        // A 200-byte payload goes as 57 bytes in the init packet, then 59, 59 and 25 bytes in
        // continuations numbered 0, 1 and 2; an empty payload is a lone init packet.
        std::size_t at = std::min<std::size_t>(57, payload.size());
        first.insert(first.end(), payload.begin(), payload.begin() + at);
        send(report(cid, first));
        for (std::uint8_t seq = 0; at < payload.size(); ++seq) {
            std::size_t n = std::min<std::size_t>(59, payload.size() - at);
            std::vector<std::uint8_t> cont{seq};
            cont.insert(cont.end(), payload.begin() + at, payload.begin() + at + n);
            send(report(cid, cont));
            at += n;
        }
    }

    std::optional<Bytes> next(std::chrono::milliseconds timeout = 2s) {
        return device_.read(timeout);
    }

    // The next whole message on `cid`, skipping other channels; keep-alives are counted.
    std::optional<Message> receive(std::uint32_t cid, std::chrono::milliseconds timeout = 5s) {
        // One deadline covers the whole message, so keep-alives and reports on other channels do
        // not stretch the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        Message message;
        std::optional<std::size_t> length;
        std::uint8_t expected_seq = 0;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            auto r = device_.read(left);
            if (!r)
                return std::nullopt;
            if (r->size() != 64)
                throw std::runtime_error("report of wrong size");
            if (cid_of(*r) != cid)
                continue;
            std::uint8_t kind = (*r)[4];
            if (!length) {
                // Continuations seen before an init packet belong to no message here and are
                // skipped.
                if (!(kind & 0x80))
                    continue;
                std::uint8_t command = kind & 0x7F;
                std::size_t n = std::size_t{(*r)[5]} << 8 | (*r)[6];
                // A keep-alive starts no message: its status byte at offset 7 is kept, and its
                // length is ignored.
                if (command == KEEPALIVE) {
                    ++message.keepalives;
                    message.keepalive_status.push_back((*r)[7]);
                    continue;
                }
                message.command = command;
                length = n;
                // The payload starts at offset 7, after the channel, the command and two length
                // bytes; at most 57 bytes fit.
                message.payload.assign(r->begin() + 7,
                                       r->begin() + 7 + std::min<std::size_t>(n, 57));
            } else {
                // Continuations must be numbered 0, 1, 2 and so on after the init packet; any gap
                // throws.
                if (kind != expected_seq++)
                    throw std::runtime_error("answer out of sequence");
                // Takes only the bytes still missing, so the padding of the last report is
                // dropped: for a 100-byte answer the first continuation adds 43 bytes.
                std::size_t n = std::min<std::size_t>(59, *length - message.payload.size());
                message.payload.insert(message.payload.end(), r->begin() + 5, r->begin() + 5 + n);
            }
            // A zero-length answer ends right after its init packet.
            if (message.payload.size() == *length)
                return message;
        }
    }

    Message transact(std::uint32_t cid, std::uint8_t command, const Bytes& payload,
                     std::chrono::milliseconds timeout = 5s) {
        send_message(cid, command, payload);
        auto answer = receive(cid, timeout);
        if (!answer)
            throw std::runtime_error("no answer");
        return *answer;
    }

    // Allocates a channel with INIT on the broadcast channel.
    std::uint32_t init() {
        static std::atomic<std::uint32_t> counter{0};
        // The counter is shared by every Host in the process, so INITs sent at the same time carry
        // different nonces; its low 24 bits go into the nonce.
        auto n = ++counter;
        Bytes nonce{1,
                    2,
                    3,
                    4,
                    static_cast<std::uint8_t>(n >> 16),
                    static_cast<std::uint8_t>(n >> 8),
                    static_cast<std::uint8_t>(n),
                    0x5A};
        send_message(BROADCAST, INIT, nonce);
        while (true) {  // answers to other clients' INIT carry their nonces
            auto answer = receive(BROADCAST);
            // Anything other than an INIT answer of at least 17 bytes throws, and so does no
            // answer within receive's own timeout.
            if (!answer || answer->command != INIT || answer->payload.size() < 17)
                throw std::runtime_error("bad INIT answer");
            // The first 8 bytes of the answer echo the nonce, and bytes 8 to 11 hold the new
            // channel id.
            if (std::equal(nonce.begin(), nonce.end(), answer->payload.begin()))
                return cid_of(Bytes(answer->payload.begin() + 8, answer->payload.begin() + 12));
        }
    }

  private:
    quillbox::platform::HidDevice& device_;
};

}  // namespace sim_test
