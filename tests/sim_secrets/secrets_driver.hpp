#pragma once
// Drives a virtual key's secrets app with raw command APDUs, the way a host does over the vendor
// command: status word first in every answer. The TLV helpers here are written apart from the
// app's own, so that a mistake in one is not mirrored by the other.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "sim/core/secrets/secrets_applet.hpp"

namespace quillbox::sim::testing {

// The key's side of the user: touches given or refused, counted.
class FakeKeyContext : public KeyContext {
  public:
    bool touch_given = true;
    int touches_asked = 0;

    quillbox::sim::TouchOutcome request_touch() override {
        ++touches_asked;
        return touch_given ? quillbox::sim::TouchOutcome::given : quillbox::sim::TouchOutcome::refused;
    }
    std::chrono::milliseconds uptime() const override { return std::chrono::milliseconds(1000); }
};

struct Answer {
    std::uint16_t sw = 0;
    Bytes data;
};

struct Tlv {
    std::uint8_t tag;
    Bytes value;
    bool operator==(const Tlv&) const = default;
};

// Concatenates TLV entries (no fragments: test values stay below 256 bytes).
inline Bytes tlv(std::uint8_t tag, const Bytes& value) {
    Bytes out{tag, static_cast<std::uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
inline Bytes tlv(std::uint8_t tag, std::string_view text) {
    return tlv(tag, to_bytes(text));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Splits answer data into entries, joining 255-byte fragments with the same tag.
inline std::vector<Tlv> split_tlv(const Bytes& data) {
    std::vector<Tlv> out;
    std::size_t pos = 0;
    std::size_t previous_length = 0;
    while (pos < data.size()) {
        if (pos + 2 > data.size())
            throw std::runtime_error("truncated TLV header");
        const std::uint8_t tag = data[pos];
        const std::size_t length = data[pos + 1];
        if (pos + 2 + length > data.size())
            throw std::runtime_error("truncated TLV value");
        Bytes value(data.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                    data.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        if (!out.empty() && out.back().tag == tag && previous_length == 255) {
            out.back().value.insert(out.back().value.end(), value.begin(), value.end());
        } else {
            out.push_back({tag, value});
        }
        previous_length = length;
        pos += 2 + length;
    }
    return out;
}

// The value of the last entry with `tag`, or nothing.
inline std::optional<Bytes> find_tlv(const Bytes& data, std::uint8_t tag) {
    std::optional<Bytes> found;
    for (const auto& entry : split_tlv(data)) {
        if (entry.tag == tag)
            found = entry.value;
    }
    return found;
}

// Short APDU up to 255 data bytes, extended beyond; no Le.
inline Bytes apdu(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {}) {
    Bytes out{0x00, ins, p1, p2};
    if (data.size() > 255) {
        out.push_back(0x00);
        append_be16(out, static_cast<std::uint16_t>(data.size()));
    } else if (!data.empty()) {
        out.push_back(static_cast<std::uint8_t>(data.size()));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

namespace ins {
inline constexpr std::uint8_t PUT = 0x01, DELETE = 0x02, SET_CODE = 0x03, RESET = 0x04, LIST = 0xA1,
                              CALCULATE = 0xA2, VALIDATE = 0xA3, SELECT = 0xA4,
                              SEND_REMAINING = 0xA5, VERIFY_CODE = 0xB1, VERIFY_PIN = 0xB2,
                              CHANGE_PIN = 0xB3, SET_PIN = 0xB4, GET_CREDENTIAL = 0xB5,
                              UPDATE_CREDENTIAL = 0xB7;
}

inline const Bytes AID = from_hex("a0000005272101");

using Options = nlohmann::json;

class SecretsDriver {
  public:
    explicit SecretsDriver(const nlohmann::json& options = nlohmann::json::object())
        : applet_(make_secrets_applet(options)) {}

    FakeKeyContext key;

    Answer raw(const Bytes& request) {
        const Bytes response = applet_->handle(request, key);
        if (response.size() < 2)
            throw std::runtime_error("answer without status word");
        return {static_cast<std::uint16_t>(response[0] << 8 | response[1]),
                Bytes(response.begin() + 2, response.end())};
    }
    Answer send(std::uint8_t ins, const Bytes& data = {}, std::uint8_t p1 = 0,
                std::uint8_t p2 = 0) {
        return raw(apdu(ins, p1, p2, data));
    }
    // Sends and follows 61xx with SEND REMAINING as a host does; the final status and all data.
    Answer exchange(std::uint8_t ins, const Bytes& data = {}, std::uint8_t p1 = 0,
                    std::uint8_t p2 = 0) {
        Answer answer = send(ins, data, p1, p2);
        Answer total{answer.sw, answer.data};
        while ((total.sw >> 8) == 0x61) {
            answer = raw(apdu(ins::SEND_REMAINING, 0, 0));
            total.sw = answer.sw;
            total.data.insert(total.data.end(), answer.data.begin(), answer.data.end());
        }
        return total;
    }
    // Expects success and returns the data.
    Bytes ok(std::uint8_t ins, const Bytes& data = {}, std::uint8_t p1 = 0, std::uint8_t p2 = 0) {
        Answer answer = exchange(ins, data, p1, p2);
        EXPECT_EQ(answer.sw, 0x9000) << "instruction " << int(ins);
        return answer.data;
    }

    Bytes select() { return ok(ins::SELECT, AID, 0x04, 0x00); }
    std::optional<int> pin_counter() {
        auto value = find_tlv(select(), 0x82);
        if (!value)
            return std::nullopt;
        EXPECT_EQ(value->size(), 1u);
        return (*value)[0];
    }
    std::uint16_t verify_pin(std::string_view pin) {
        return send(ins::VERIFY_PIN, tlv(0x80, pin)).sw;
    }
    std::uint16_t set_pin(std::string_view pin) { return send(ins::SET_PIN, tlv(0x80, pin)).sw; }

    // PUT as a host sends it: name, key (attribute, digits, secret), raw properties, counter.
    std::uint16_t put(std::string_view name, std::uint8_t attribute, const Bytes& secret,
                      std::uint8_t digits = 6, std::uint8_t properties = 0,
                      std::optional<std::uint32_t> counter = std::nullopt, const Bytes& pws = {}) {
        Bytes key{attribute, digits};
        key.insert(key.end(), secret.begin(), secret.end());
        Bytes data = cat({tlv(0x71, name), tlv(0x73, key), Bytes{0x78, properties}});
        if (counter) {
            Bytes value;
            append_be32(value, *counter);
            data = cat({data, tlv(0x7A, value)});
        }
        return send(ins::PUT, cat({data, pws})).sw;
    }

    // CALCULATE with the truncated answer; the 4 value bytes and the digits byte.
    struct Truncated {
        std::uint16_t sw;
        std::uint8_t digits = 0;
        std::uint32_t value = 0;
    };
    Truncated calculate(std::string_view name, std::uint64_t challenge = 0) {
        Bytes c(8);
        for (int i = 7; i >= 0; --i, challenge >>= 8)
            c[static_cast<std::size_t>(i)] = challenge & 0xFF;
        Answer answer = send(ins::CALCULATE, cat({tlv(0x71, name), tlv(0x74, c)}), 0x00, 0x01);
        Truncated out{answer.sw};
        if (answer.sw == 0x9000) {
            EXPECT_EQ(answer.data.size(), 7u);
            EXPECT_EQ(answer.data[0], 0x76);
            EXPECT_EQ(answer.data[1], 0x05);
            out.digits = answer.data[2];
            out.value = read_be32(ByteView(answer.data).subspan(3));
        }
        return out;
    }
    // The code a host shows for a truncated answer.
    static std::string code(const Truncated& t) {
        std::uint64_t modulus = 1;
        for (int i = 0; i < t.digits; ++i)
            modulus *= 10;
        std::string text = std::to_string((t.value & 0x7FFFFFFF) % modulus);
        return std::string(t.digits - text.size(), '0') + text;
    }

    // Labels of the list (plain form).
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& entry : split_tlv(ok(ins::LIST, Bytes{0x01}))) {
            out.emplace_back(entry.value.begin() + 1, entry.value.end() - 1);
        }
        return out;
    }

    Applet& applet() { return *applet_; }

  private:
    std::shared_ptr<Applet> applet_;
};

inline constexpr std::uint8_t HOTP_SHA1 = 0x11, HOTP_SHA256 = 0x12, TOTP_SHA1 = 0x21,
                              TOTP_SHA256 = 0x22, REVERSE_SHA1 = 0x31, HMAC_SHA1 = 0x41,
                              PWS_ONLY = 0xF1;
inline constexpr std::uint8_t PROP_TOUCH = 0x02, PROP_PIN = 0x04;

}  // namespace quillbox::sim::testing
