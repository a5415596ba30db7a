// The serial DFU transport against scripted answers and against the simulator's bootloader
// logic: whole transfers, receipts, resumes, the bootloader's refusals, and values a device
// should never report.
#include <gmock/gmock.h>

#include "quillbox/cancellation.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/util/crc32.hpp"
#include "transport_fixture.hpp"

using namespace quillbox;
using namespace quillbox::testing;
using cantrel::nrf52::DfuTransportSerial;
using ::testing::HasSubstr;

namespace {

// Tests here treat M as one data object's size: a 2M + 1000 byte image yields progress events M, M
// and 1000.
constexpr std::uint32_t M = 4096;

const sim::maker::nrf52::SigningKeys& keys() {
    static const auto generated = sim::maker::nrf52::SigningKeys::generate();
    return generated;
}

// The firmware is size bytes long and signed with the shared keys; the result is split into init
// packet and firmware.
PackageMembers package(std::size_t size, Version version = Version(1, 3, 0)) {
    sim::maker::nrf52::DfuPackageContents contents;
    contents.version = version;
    contents.firmware_size = size;
    return members_of(sim::maker::nrf52::make_dfu_package(keys(), contents));
}

// A package whose running CRC at the end of every data object holds the bytes 0xC0 and 0xDB,
// which the bootloader's answers must then escape: the last four bytes of each object are chosen
// to make it so.
PackageMembers package_with_escaped_crcs(std::size_t objects) {
    // The firmware starts as objects * M bytes; only the last four bytes of each object are
    // changed below.
    Bytes firmware = sim::maker::nrf52::firmware_image(Version(1, 3, 0), objects * M);
    // Returns true only when the CRC holds both 0xC0 and 0xDB among its four bytes.
    auto escaped = [](std::uint32_t crc) {
        bool end = false, esc = false;
        for (int shift = 0; shift < 32; shift += 8) {
            end = end || std::uint8_t(crc >> shift) == 0xC0;
            esc = esc || std::uint8_t(crc >> shift) == 0xDB;
        }
        return end && esc;
    };
    // Objects are fixed in order, so each object's before value already includes the bytes chosen
    // for the objects ahead of it. For object 1, tail is 4092. The running CRC up to tail is
    // computed once; each candidate then only continues it over four bytes.
    for (std::size_t object = 1; object <= objects; ++object) {
        const std::size_t tail = object * M - 4;
        const auto before = util::crc32(ByteView(firmware).first(tail));
        // Candidates count up from 0 and are written little endian into the four tail bytes; the
        // loop stops at the first one whose continued CRC passes escaped.
        for (std::uint32_t candidate = 0;; ++candidate) {
            for (int i = 0; i < 4; ++i)
                firmware[tail + i] = static_cast<std::uint8_t>(candidate >> (8 * i));
            if (escaped(util::crc32(ByteView(firmware).subspan(tail, 4), before)))
                break;
        }
    }
    sim::maker::nrf52::DfuPackageContents contents;
    contents.version = Version(1, 3, 0);
    // Setting firmware, not firmware_size, makes the package carry exactly these chosen bytes.
    contents.firmware = firmware;
    return members_of(sim::maker::nrf52::make_dfu_package(keys(), contents));
}

Settings answer_timeout(double seconds) {
    Settings settings;
    settings.dfu_answer_timeout_s = seconds;
    return settings;
}

// Little endian: 4096 becomes {0x00, 0x10, 0x00, 0x00}.
Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The layout is 0x60, the request's code, result byte 0x01, then the payload. The transport
// accepts this result byte as success in the exchanges scripted below.
Bytes response(std::uint8_t code, const Bytes& payload = {}) {
    Bytes message(3 + payload.size());
    message[0] = 0x60;
    message[1] = code;
    message[2] = 0x01;
    std::copy(payload.begin(), payload.end(), message.begin() + 3);
    return message;
}

// Answers the opening exchange (ping, receipts, MTU 131) and hands anything else to `rest`.
std::function<std::vector<Bytes>(const Bytes&)> opening_then(
    std::function<std::vector<Bytes>(const Bytes&)> rest) {
    // The first byte of a request picks the answer. A ping echoes the request's second byte. Code
    // 0x02 gets a bare success. Code 0x07 gets 131 as two little-endian bytes.
    return [rest = std::move(rest)](const Bytes& request) -> std::vector<Bytes> {
        switch (request[0]) {
            case 0x09:
                return {response(0x09, {request[1]})};
            case 0x02:
                return {response(0x02)};
            case 0x07:
                return {response(0x07, {131, 0})};
            default:
                return rest(request);
        }
    };
}

// Only NordicSemiException becomes text; any other exception, such as CancelledError, escapes to
// the caller.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const NordicSemiException& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST_F(TransportTest, SendsAWholePackageObjectByObject) {
    auto target = use_target();
    auto members = package(2 * M + 1000);
    auto events = transfer(members);

    // 2M + 1000 bytes split into two full objects and a 1000-byte rest. With 64 bytes per write,
    // the rest needs 16 writes: 1000 / 64 is 15.6, rounded up.
    EXPECT_EQ(events, (std::vector<std::uint64_t>{M, M, 1000}));
    EXPECT_EQ(*activated, Version(1, 3, 0));
    // MTU 131: 64 data bytes per message, and one checksum per object without receipts.
    EXPECT_EQ(count_requests(0x08), 2 * 64 + 16 + (members.init_packet.size() + 63) / 64);
    // The four checksum requests are one for each of the three firmware objects plus one for the
    // init packet's object.
    EXPECT_EQ(count_requests(0x03), 4u);
    EXPECT_EQ(state->opened, 1);
    EXPECT_EQ(state->closed, 1);
}

// A PRN of 4 asks the target for a receipt after every fourth write.
TEST_F(TransportTest, ReadsAReceiptAfterEveryPrnWrites) {
    use_target();
    auto members = package(M);
    // Unread receipts would be taken for the answers that follow them.
    EXPECT_NO_THROW(transfer(members, 4));
    EXPECT_EQ(*activated, Version(1, 3, 0));
}

TEST_F(TransportTest, ResumesInsideAnObject) {
    auto target = use_target();
    auto members = package(3 * M);
    // Cutting after M + 100 bytes lets the first object finish and leaves the second one 100 bytes
    // in.
    target->drop_link_after(M + 100);
    EXPECT_THAT(failure_of([&] { transfer(members); }),
                HasSubstr("Did not receive checksum response"));
    EXPECT_EQ(state->closed, state->opened);

    // The target is kept with what it received; only the dropped flag is cleared.
    reconnect();
    // Requests before this index belong to the failed transfer, so only the resume's writes are
    // counted.
    auto from = state->requests.size();
    auto events = transfer(members);
    // The object is completed with its missing bytes and counted up to its end; then the rest.
    EXPECT_EQ(events, (std::vector<std::uint64_t>{2 * M, M}));
    // 3M - (M + 100) = 2M - 100 = 8092 bytes, so no byte the target already held is sent again.
    EXPECT_EQ(firmware_bytes_written(from), 3 * M - (M + 100));
    EXPECT_EQ(*activated, Version(1, 3, 0));
}

TEST_F(TransportTest, ResendsTheObjectWhenTheReportedCrcDiffers) {
    auto target = use_target();
    auto members = package(3 * M);
    target->drop_link_after(M + 100);
    EXPECT_ANY_THROW(transfer(members));

    reconnect();
    std::vector<std::uint64_t> events;
    auto t = transport();
    t->register_events_callback(cantrel::nrf52::DfuEvent::PROGRESS_EVENT,
                                [&](std::uint64_t progress) { events.push_back(progress); });
    t->open();
    t->send_init_packet(members.init_packet);
    // Armed after the init packet, so the wrong CRC hits the firmware's first answer.
    target->answer_wrong_crc_once();
    auto from = state->requests.size();
    t->send_firmware(members.firmware);
    // Back to the start of the damaged object, which is sent again; nothing counted before.
    EXPECT_EQ(events, (std::vector<std::uint64_t>{M, M}));
    // 2M means the second object is sent again whole from its start, then the third; the 100 bytes
    // the target held are written again.
    EXPECT_EQ(firmware_bytes_written(from), 2 * M);
    EXPECT_EQ(*activated, Version(1, 3, 0));
}

TEST_F(TransportTest, ResumesAnInitPacketTheBootloaderAlreadyHolds) {
    use_target();
    auto members = package(100);
    {
        // This transport leaves the init packet with the target and goes out of scope before the
        // second transport is made.
        auto first = transport();
        first->open();
        first->send_init_packet(members.init_packet);
    }
    auto from = state->requests.size();
    // Same init packet again: the bootloader reports it whole and it is only executed again.
    auto t = transport();
    t->open();
    t->send_init_packet(members.init_packet);
    t->send_firmware(members.firmware);
    EXPECT_EQ(*activated, Version(1, 3, 0));
    // A request with code 0x01 and type byte 1 would create a command object.
    // firmware_bytes_written treats type 2 as data.
    for (auto i = from; i < state->requests.size(); ++i)
        EXPECT_FALSE(state->requests[i][0] == 0x01 && state->requests[i][1] == 1)
            << "no command object created";
}

TEST_F(TransportTest, RefusesAnInitPacketLongerThanTheCommandObject) {
    // Select (0x06) reports a maximum of 10 bytes, offset 0 and CRC 0; every other request gets a
    // bare success.
    state->answer = opening_then([](const Bytes& request) -> std::vector<Bytes> {
        if (request[0] == 0x06) {
            Bytes payload = le32(10);
            for (auto b : le32(0))
                payload.push_back(b);
            for (auto b : le32(0))
                payload.push_back(b);
            return {response(0x06, payload)};
        }
        return {response(request[0])};
    });
    auto t = transport();
    t->open();
    // An 11-byte init packet is one byte over the reported 10.
    EXPECT_EQ(failure_of([&] { t->send_init_packet(Bytes(11, 1)); }), "Init command is too long");
    // The refusal comes before any create (0x01) or write (0x08) request is sent.
    EXPECT_EQ(count_requests(0x01) + count_requests(0x08), 0u);
}

TEST_F(TransportTest, PingCountsAnyRefusalAsAnAnswer) {
    struct Case {
        Bytes answer;
        bool opens;
    };
    // Only the first case opens: a result byte other than 0x01 still counts as an answer. A stray
    // 0x77 fourth byte, the wrong code, the wrong first byte or nothing at all counts as no ping
    // answer.
    for (const auto& c : std::vector<Case>{{{0x60, 0x09, 0x03}, true},
                                           {{0x60, 0x09, 0x01, 0x77}, false},
                                           {{0x60, 0x02, 0x01, 0x01}, false},
                                           {{0x61, 0x09, 0x01, 0x01}, false},
                                           {{}, false}}) {
        state->answer = opening_then([](const Bytes&) { return std::vector<Bytes>{}; });
        // The opening handler is copied out first. The lambda set next calls the copy, not
        // state->answer, so it never calls itself.
        auto opening = state->answer;
        state->answer = [&](const Bytes& request) {
            return request[0] == 0x09 ? std::vector<Bytes>{c.answer} : opening(request);
        };
        auto t = transport(0, std::chrono::milliseconds(0));
        auto failure = failure_of([&] { t->open(); });
        EXPECT_EQ(failure, c.opens ? "(no failure)" : "No ping response after opening COM port")
            << to_hex(c.answer);
    }
    // Failed opens close the port too.
    EXPECT_EQ(state->closed, state->opened);
}

TEST_F(TransportTest, ReportsTheBootloadersRefusalsInItsWords) {
    struct Case {
        Bytes answer;
        std::string failure;
    };
    // Each case's bytes answer the first request after the ping, which the expected texts show to
    // be SetPRN. The cases are a wrong code, a known extended error, an unknown one (0x20 also
    // shown as 32), a named result, an unnamed one, a wrong first byte, and a two-byte answer.
    const std::vector<Case> cases{
        {{0x60, 0x03, 0x01}, "Unexpected Executed OP_CODE.\nExpected: 0x02 Received: 0x03"},
        {{0x60, 0x02, 0x0B, 0x0D},
         "Extended Error 0x0D: The available space on the device is insufficient to hold the "
         "firmware."},
        {{0x60, 0x02, 0x0B, 0x20}, "Extended Error 0x20: Unsupported extended error type 32"},
        {{0x60, 0x02, 0x06}, "Response Code InvalidSignature"},
        {{0x60, 0x02, 0x09}, "Response Code UNKNOWN"},
        {{0x5F, 0x02, 0x01}, "No Response: 0x5F"},
        {{0x60, 0x02}, "The bootloader's answer to SetPRN is 2 bytes long; at least 3 are needed"},
    };
    for (const auto& c : cases) {
        // Pings are echoed so that open() gets past them to the next request.
        state->answer = [&](const Bytes& request) -> std::vector<Bytes> {
            if (request[0] == 0x09)
                return {response(0x09, {request[1]})};
            return {c.answer};
        };
        auto t = transport();
        EXPECT_EQ(failure_of([&] { t->open(); }), c.failure);
    }
}

// Values no sane bootloader reports fail with a clear message, never a hang or a huge buffer.
TEST_F(TransportTest, RefusesImpossibleDeviceValues) {
    auto members = package(2 * M);
    struct Case {
        std::string name;
        std::function<void(sim::nrf52::DfuTarget&)> arm;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"object size 0", [](auto& t) { t.report_object_size(0); },
         "The bootloader reported a maximum object size of 0 bytes"},
        {"MTU 4", [](auto& t) { t.report_mtu(4); },
         "The bootloader reported a serial MTU of 4 bytes; at least 5 are needed"},
    };
    for (const auto& c : cases) {
        auto target = use_target();
        c.arm(*target);
        EXPECT_EQ(failure_of([&] { transfer(members); }), c.failure) << c.name;
        // Bytes left pending by a failed case are cleared so they cannot reach the next case's
        // transfer.
        state->pending.clear();
    }

    EXPECT_EQ(state->closed, state->opened);
}

// Messages longer than the cap are dropped, not fatal: a small MTU whose answers carry escaped
// CRCs, line noise before the first ping, a frame that never ends, noise in front of an answer.
TEST_F(TransportTest, SmallMtusWithEscapedCrcsTransferAndResume) {
    const auto members = package_with_escaped_crcs(3);
    // Each MTU first cuts a transfer after one object, then resumes it, then runs a full transfer
    // from the start.
    for (std::uint16_t mtu : {16, 20, 24, 31}) {
        SCOPED_TRACE(mtu);
        sim::nrf52::DfuOptions options;
        options.mtu = mtu;
        auto target = use_target(options);
        target->drop_link_after(M);
        EXPECT_ANY_THROW(transfer(members));
        reconnect();
        // The resume's select answer carries the first object's CRC.
        EXPECT_EQ(transfer(members), (std::vector<std::uint64_t>{M, M, M}));
        EXPECT_EQ(*activated, Version(1, 3, 0));
        // Reset here, so the next check proves that the third transfer activated the firmware
        // again.
        activated->reset();
        // And once more from the start.
        EXPECT_EQ(transfer(members), (std::vector<std::uint64_t>{M, M, M}));
        EXPECT_EQ(*activated, Version(1, 3, 0));
    }
}

TEST_F(TransportTest, NoiseAndOverLongMessagesAreDroppedAndTheTransferGoesOn) {
    const auto members = package(2 * M);
    struct Case {
        std::string name;
        std::function<void(sim::nrf52::DfuTarget&)> arm;
    };
    const std::vector<Case> cases{
        {"noise before the first ping", [this](auto&) { state->pending.assign(200, 0x55); }},
        {"a frame that never ends instead of the first answer",
         [](auto& target) { target.answer_endless_frame_once(); }},
        {"noise in front of an answer that may be missed, once the MTU is known",
         [this](auto&) {
             // The wrapper keeps the target's handler in inner. The mutable armed flag makes the
             // 1000 bytes of 0x41 go out once per case.
             state->answer = [inner = state->answer, this,
                              armed = false](const Bytes& request) mutable {
                 // Behind the first select's answer: in front of the answer to CreateObject.
                 if (request[0] == 0x06 && !armed) {
                     armed = true;
                     state->raw_after_next_request.assign(1000, 0x41);
                 }
                 return inner(request);
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing pending keeps noise from an earlier case out of this one.
        state->pending.clear();
        auto target = use_target();
        c.arm(*target);
        EXPECT_EQ(transfer(members), (std::vector<std::uint64_t>{M, M}));
        EXPECT_EQ(*activated, Version(1, 3, 0));
        activated->reset();
    }
}

// However steadily a bootloader sends, one answer takes at most the settings' answer time-out:
// a dribbled ping answer is a failed ping, any other dribbled answer ends the transfer.
TEST_F(TransportTest, ADribbledAnswerEndsAtItsDeadline) {
    // ScopedSettings sets the answer deadline to 0.2 s for this test's scope.
    ScopedSettings quick{answer_timeout(0.2)};
    const auto members = package(M);
    use_target();
    state->dribble = std::chrono::milliseconds(100);  // a ping answer takes 0.5 s
    {
        auto t = transport();
        EXPECT_EQ(failure_of([&] { t->open(); }), "No ping response after opening COM port");
    }
    // Dribbling is stopped and leftover bytes are cleared so that the second transport opens at
    // normal speed.
    state->dribble = std::chrono::milliseconds(0);
    state->pending.clear();
    auto t = transport();
    t->open();
    state->dribble = std::chrono::milliseconds(40);  // a select answer takes 0.64 s
    EXPECT_EQ(failure_of([&] { t->send_init_packet(members.init_packet); }),
              "The bootloader did not complete its answer within 0.2 s");
    // Bytes still pending show that the transport stopped at the deadline, not after the last
    // byte.
    EXPECT_FALSE(state->pending.empty()) << "given up in the middle of the answer";
}

// A cancel check ends the transfer between two reads: while the port is awaited, while a silent
// bootloader is pinged, and in the middle of the firmware.
TEST_F(TransportTest, ACancelEndsTheTransferBetweenReads) {
    const auto members = package(3 * M);
    struct Case {
        std::string name;
        std::function<void()> arm;
        std::function<bool()> cancelled;
        bool opens;  // the port is opened before the cancel comes
    };
    // The cases cancel in three places. With an empty listing the port never opens. With no answer
    // handler the cancel comes after 50 reads. In the firmware it comes once more than M + 100
    // data bytes are written.
    const std::vector<Case> cases{
        {"port not listed", [this] { state->ports.clear(); }, [] { return true; }, false},
        {"silent bootloader", [this] { state->answer = nullptr; },
         [this] { return state->reads > 50; }, true},
        {"during the firmware", [] {}, [this] { return firmware_bytes_written() > M + 100; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The listing is saved and restored at the end of each case because the first case empties
        // it.
        auto ports = state->ports;
        // The open count is taken per case, since the fake's counters are not reset between cases.
        const int opened_before = state->opened;
        use_target();
        state->reads = 0;
        c.arm();
        {
            // Long enough a time-out that only the cancel can end the wait in time.
            auto t = transport(0, std::chrono::seconds(30));
            // Polling the listing every 1 ms lets the cancel check run often while the port is
            // awaited.
            t->set_listing_poll(std::chrono::milliseconds(1));
            t->set_cancel_check(c.cancelled);
            EXPECT_THROW(
                {
                    t->open();
                    t->send_init_packet(members.init_packet);
                    t->send_firmware(members.firmware);
                },
                CancelledError);
        }
        EXPECT_EQ(state->opened - opened_before, c.opens ? 1 : 0);
        EXPECT_EQ(state->closed, state->opened);
        // A cancelled transfer never activates firmware.
        EXPECT_FALSE(activated->has_value());
        state->ports = ports;
    }
}

TEST_F(TransportTest, RefusesShortAnswersAndOffsetsBeyondTheImage) {
    auto members = package(M);
    struct Case {
        std::function<std::vector<Bytes>(const Bytes&)> answer;
        std::string failure;
    };
    // The payload holds three little-endian words, 12 bytes in all: maximum size, offset and CRC.
    auto select_answer = [](std::uint32_t max, std::uint32_t offset, std::uint32_t crc) {
        Bytes payload = le32(max);
        for (auto b : le32(offset))
            payload.push_back(b);
        for (auto b : le32(crc))
            payload.push_back(b);
        return response(0x06, payload);
    };
    // The cases are a one-byte MTU answer, a select answer with only its first word, an offset of
    // M + 1 against an M-byte image, and no select answer at all.
    const std::vector<Case> cases{
        {[](const Bytes& r) -> std::vector<Bytes> {
             if (r[0] == 0x09)
                 return {response(0x09, {r[1]})};
             if (r[0] == 0x07)
                 return {response(0x07, {131})};
             return {response(r[0])};
         },
         "The bootloader's answer to GetSerialMTU is 1 bytes long; 2 are needed"},
        {opening_then([](const Bytes& r) -> std::vector<Bytes> {
             if (r[0] == 0x06)
                 return {response(0x06, le32(M))};
             return {response(r[0])};
         }),
         "The bootloader's answer to ReadObject is 4 bytes long; 12 are needed"},
        {opening_then([&](const Bytes& r) -> std::vector<Bytes> {
             if (r[0] == 0x06)
                 return {select_answer(M, M + 1, util::crc32(members.firmware))};
             return {response(r[0])};
         }),
         "The bootloader reported 4097 bytes of firmware received, but the firmware has 4096"},
        {opening_then([](const Bytes& r) -> std::vector<Bytes> {
             if (r[0] == 0x06)
                 return {};
             return {response(r[0])};
         }),
         "Did not receive a response to ReadObject from DFU target"},
    };
    for (const auto& c : cases) {
        state->answer = c.answer;
        auto t = transport();
        EXPECT_EQ(failure_of([&] {
                      t->open();
                      t->send_firmware(members.firmware);
                  }),
                  c.failure);
    }
}

TEST_F(TransportTest, PortFailuresNameThePortAndTheReason) {
    ScopedSettings defaults{Settings{}};
    use_target();
    state->fail_open = true;
    EXPECT_EQ(failure_of([&] { transport()->open(); }),
              "Serial port could not be opened on /dev/ttyACM7. Reason: Permission denied");

    state->fail_open = false;
    // The fake fails a later write during the transfer; the message has to carry the system's
    // reason.
    state->fail_write_after = 3;
    EXPECT_EQ(
        failure_of([&] { transfer(package(100)); }),
        "Writing to serial port failed: Input/output error. If MSD is enabled on the target "
        "device, try to disable it ref. https://wiki.segger.com/index.php?title=J-Link-OB_SAM3U");
    // The port is closed after the write failure as well.
    EXPECT_EQ(state->closed, state->opened);
}

}  // namespace
