/*
 * Tests the CTAPHID Connection over fake HID devices. Most tests script, byte for byte, the
 * reports the host must write and the ones the device returns. Building a Connection runs the INIT
 * exchange that allocates a channel. After that, each call sends one request and reads its answer,
 * skipping other channels and keep-alives. The tests cover packet framing and size limits, error
 * answers, busy retries, time-outs, cancellation through StopScope, a fresh channel after a broken
 * answer, opening by path, and what the traffic log may show.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ctaphid/fake_hid.hpp"
#include "ctaphid/log_capture.hpp"
#include "quillbox/cancellation.hpp"
#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"

using namespace quillbox;
using namespace quillbox::ctaphid;
using namespace std::chrono_literals;
using Step = fake::ScriptedHidDevice::Step;

namespace {

// The channels handed out by the scripted INIT answers. OTHER_CID belongs to another program, so
// its packets must be ignored.
constexpr std::uint32_t CID = 0x01020304;
constexpr std::uint32_t CID2 = 0x01020305;
constexpr std::uint32_t OTHER_CID = 0x0A0B0C0D;

using fake::hex;

// A 64-byte report from its leading bytes in hex.
Bytes report_hex(std::string_view text) {
    Bytes report = hex(text);
    // Zero padding up to 64 bytes, the packet size used throughout. The host writes each one with
    // an extra leading byte.
    report.resize(64, 0);
    return report;
}

Bytes pattern(std::size_t size, std::uint8_t seed = 3) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 5);
    return out;
}

// Short time-outs and predictable nonces: 10..17 for the first INIT, 20..27 for the second...
Options test_options() {
    Options options;
    // Short time-outs make the time-out cases fail within a fraction of a second. busy keeps its
    // default.
    options.timeouts.idle = 150ms;
    options.timeouts.continuation = 80ms;
    options.timeouts.total = 500ms;
    // n is captured by value in a mutable lambda, so each INIT draws the next seed: 0x10, then
    // 0x20. init_steps must be given the matching seed.
    options.nonce = [n = 0]() mutable {
        std::array<std::uint8_t, NONCE_SIZE> nonce{};
        auto bytes = fake::nonce_bytes(static_cast<std::uint8_t>(0x10 * ++n));
        std::copy(bytes.begin(), bytes.end(), nonce.begin());
        return nonce;
    };
    return options;
}

std::vector<Step> init_steps(std::uint8_t nonce_seed, std::uint32_t channel) {
    Bytes nonce = fake::nonce_bytes(nonce_seed);
    // The host broadcasts an 8-byte nonce, and the device answers with 17 bytes that echo the
    // nonce, name the channel and add five more bytes.
    return {
        Step::out(fake::init_packet(fake::BROADCAST, 0x06, 8, nonce)),
        Step::in(fake::init_packet(fake::BROADCAST, 0x06, 17, fake::init_answer(nonce, channel)))};
}

// device stays a raw pointer because connection owns the device, so it is valid only while
// connection lives.
struct Opened {
    fake::ScriptedHidDevice* device;
    std::unique_ptr<Connection> connection;
};

// A connection on channel CID over a script that continues with `steps`.
Opened open_scripted(std::vector<Step> steps, Options options = test_options()) {
    // The script always starts with INIT on seed 0x10, the first nonce test_options produces.
    auto all = init_steps(0x10, CID);
    all.insert(all.end(), steps.begin(), steps.end());
    auto device = std::make_unique<fake::ScriptedHidDevice>(std::move(all));
    auto* raw = device.get();
    auto connection = std::make_unique<Connection>(
        std::move(device), fake::fido_descriptor("/dev/hidraw9", 1, 2), std::move(options));
    return {raw, std::move(connection)};
}

std::vector<Step> incoming(const std::vector<Bytes>& reports) {
    std::vector<Step> steps;
    for (const auto& report : reports)
        steps.push_back(Step::in(report));
    return steps;
}

std::vector<Step> request_then(const Bytes& request_payload, std::vector<Step> answer) {
    std::vector<Step> steps;
    // The request is expected as command 0x72 on CID, split into packets by fake::message, and the
    // answer steps follow it.
    for (const auto& report : fake::message(CID, 0x72, request_payload))
        steps.push_back(Step::out(report));
    steps.insert(steps.end(), answer.begin(), answer.end());
    return steps;
}

// A recorded exchange, byte for byte: channel allocation, then the admin app's VERSION command
// (0x61, data 01) answered with the packed version 00 40 00 41.
TEST(CtaphidConnection, PlaysARecordedExchange) {
    // Each report reads: channel, command with its top bit set, two-byte length, then data. The
    // first INIT answer echoes a different nonce, so it cannot be the answer to this request.
    std::vector<Step> steps = {
        Step::out(report_hex("ffffffff 86 0008 1011121314151617")),
        // Another program's INIT answer (different nonce) comes first and is ignored.
        Step::in(report_hex("ffffffff 86 0011 a1a2a3a4a5a6a7a8 0badcafe 02 01 02 03 05")),
        Step::in(report_hex("ffffffff 86 0011 1011121314151617 01020304 02 01 02 03 05")),
        Step::out(report_hex("01020304 e1 0001 01")),
        Step::in(report_hex("01020304 e1 0004 00400041")),
    };
    auto device = std::make_unique<fake::ScriptedHidDevice>(steps);
    auto* raw = device.get();
    Connection connection(std::move(device), fake::fido_descriptor("/dev/hidraw1", 0x20A0, 0x42B2),
                          test_options());
    EXPECT_EQ(connection.channel(), CID);
    // The capabilities are the last byte of the INIT answer, 05.
    EXPECT_EQ(connection.init_response().capabilities, 0x05);
    // call returns only the payload: the four bytes after the length field, without the frame.
    EXPECT_EQ(connection.call(0x61, Bytes{0x01}), hex("00400041"));
    EXPECT_TRUE(raw->finished());
    EXPECT_EQ(raw->unexpected_writes, 0);
    // Each written report is 65 bytes: a leading report ID byte and the 64-byte packet.
    for (const auto& report : raw->written)
        EXPECT_EQ(report.size(), 65u);
}

TEST(CtaphidConnection, SendsLongRequestsInSequencedPackets) {
    Bytes request = pattern(200);
    auto opened =
        open_scripted(request_then(request, incoming(fake::message(CID, 0x72, Bytes{0x00}))));
    EXPECT_EQ(opened.connection->call(0x72, request), Bytes{0x00});
    EXPECT_TRUE(opened.device->finished());
    // 200 bytes take four packets: 57 fit in the first packet and 59 in each continuation, and 57
    // + 2 × 59 = 175 is too few.
    EXPECT_EQ(opened.device->written.size(), 1u + 4u);  // INIT, then 57 + 3 * 59 bytes
}

TEST(CtaphidConnection, RefusesInvalidChannelAllocations) {
    // Channel 0 and the broadcast channel cannot be assigned, so an INIT answer naming either one
    // is refused.
    for (std::uint32_t channel : {0u, 0xFFFFFFFFu}) {
        auto device = std::make_unique<fake::ScriptedHidDevice>(init_steps(0x10, channel));
        EXPECT_THROW(
            Connection(std::move(device), fake::fido_descriptor("p", 1, 2), test_options()),
            ValueError);
    }
    // Nobody answers INIT.
    auto silent = std::make_unique<fake::ScriptedHidDevice>(std::vector<Step>{
        Step::out(fake::init_packet(fake::BROADCAST, 0x06, 8, fake::nonce_bytes(0x10)))});
    // With no INIT answer, the constructor fails with a time-out instead of waiting forever.
    EXPECT_THROW(Connection(std::move(silent), fake::fido_descriptor("p", 1, 2), test_options()),
                 TimeoutError);
}

enum class Outcome { Ok, Ctap, Io, Timeout, Value };

// One answer case: the steps the device plays after the request, and what call must produce.
struct AnswerCase {
    const char* name;
    std::vector<Step> answer;
    Outcome outcome;
    Bytes payload = {};     // Ok: the answer expected
    std::uint8_t code = 0;  // Ctap: the code expected
    const char* text = "";  // a part of the failure's message
};

// Stores the payload, code or message of whatever call ends with, so the caller can compare them
// with the case. An IoError must also carry EIO.
Outcome run(Connection& connection, const AnswerCase& c, Bytes& payload, std::uint8_t& code,
            std::string& text) {
    try {
        payload = connection.call(0x72, Bytes{0x80});
        return Outcome::Ok;
    } catch (const CtapError& e) {
        code = e.code();
        text = e.what();
        return Outcome::Ctap;
    } catch (const TimeoutError& e) {
        text = e.what();
        return Outcome::Timeout;
    } catch (const IoError& e) {
        text = e.what();
        EXPECT_EQ(e.error_number(), EIO) << c.name;
        return Outcome::Io;
    } catch (const ValueError& e) {
        text = e.what();
        return Outcome::Value;
    }
}

// Every way a key can answer one request, the good and the broken.
TEST(CtaphidConnection, AnswersGoodAndBroken) {
    const Bytes status = hex("00 05 0100 01");
    const Bytes long_answer = pattern(150);
    // 7609 bytes is the most a message can carry: 57 in the first packet plus 59 in each of 128
    // continuations, whose sequence numbers run from 0 to 127.
    const Bytes largest = pattern(7609, 9);
    // Keep-alives (0x3B) and other channels are skipped, and an error packet (0x3F) becomes a
    // CtapError with its code, or 0x7F when it carries none. A length past 7609 or a packet out of
    // order gives a ValueError. A message cut short ends in a time-out, as does silence.
    std::vector<AnswerCase> cases = {
        {"plain answer", incoming(fake::message(CID, 0x72, status)), Outcome::Ok, status},
        {"long answer", incoming(fake::message(CID, 0x72, long_answer)), Outcome::Ok, long_answer},
        {"largest answer", incoming(fake::message(CID, 0x72, largest)), Outcome::Ok, largest},
        {"empty answer", incoming(fake::message(CID, 0x72, {})), Outcome::Ok, {}},
        {"answers on other channels are ignored",
         incoming({fake::message(OTHER_CID, 0x72, pattern(3))[0],
                   fake::cont_packet(OTHER_CID, 5, pattern(9)),
                   fake::message(CID, 0x72, status)[0]}),
         Outcome::Ok, status},
        {"keep-alives while the key waits for a touch",
         incoming({fake::init_packet(CID, 0x3B, 1, Bytes{1}),
                   fake::init_packet(CID, 0x3B, 1, Bytes{2}),
                   fake::init_packet(CID, 0x3B, 1, Bytes{2}), fake::message(CID, 0x72, status)[0]}),
         Outcome::Ok, status},
        {"error with its code",
         incoming({fake::init_packet(CID, 0x3F, 1, Bytes{0x03})}),
         Outcome::Ctap,
         {},
         0x03},
        {"error without a code",
         incoming({fake::init_packet(CID, 0x3F, 0)}),
         Outcome::Ctap,
         {},
         0x7F},
        {"wrong sequence number",
         incoming({fake::init_packet(CID, 0x72, 150, pattern(57)),
                   fake::cont_packet(CID, 1, pattern(59))}),
         Outcome::Value,
         {},
         0,
         "out of sequence (expected 0, got 1)"},
        {"oversized length",
         incoming({fake::init_packet(CID, 0x72, 7610, pattern(57))}),
         Outcome::Value,
         {},
         0,
         "7610 bytes"},
        {"largest length field", incoming({fake::init_packet(CID, 0x72, 0xFFFF, pattern(57))}),
         Outcome::Value},
        {"truncated message",
         incoming({fake::init_packet(CID, 0x72, 150, pattern(57))}),
         Outcome::Timeout,
         {},
         0,
         "The key stopped answering in the middle of a CTAPHID message"},
        {"never answers", {}, Outcome::Timeout, {}, 0, "did not answer the CTAPHID command 0x72"},
        {"answer to another command",
         incoming(fake::message(CID, 0x71, status)),
         Outcome::Value,
         {},
         0,
         "with command 0x71"},
        {"continuation without a message", incoming({fake::cont_packet(CID, 0, pattern(59))}),
         Outcome::Value},
        {"new message before the end of the last",
         incoming(
             {fake::init_packet(CID, 0x72, 150, pattern(57)), fake::message(CID, 0x72, status)[0]}),
         Outcome::Value},
        {"short report", incoming({Bytes(10, 0x01)}), Outcome::Value, {}, 0, "report of 10 bytes"},
        {"vanishes while the host waits", {Step::vanish()}, Outcome::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on a fresh connection, so a failure in one case leaves no state behind
        // for the next.
        auto opened = open_scripted(request_then(Bytes{0x80}, c.answer));
        Bytes payload;
        std::uint8_t code = 0;
        std::string text;
        Outcome outcome = run(*opened.connection, c, payload, code, text);
        ASSERT_EQ(outcome, c.outcome) << text;
        if (outcome == Outcome::Ok) {
            EXPECT_EQ(payload, c.payload);
        }
        if (outcome == Outcome::Ctap) {
            EXPECT_EQ(code, c.code);
        }
        // c.text defaults to empty, which every message contains, so cases without a text always
        // pass this check.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

// A key serving another program's channel answers CHANNEL_BUSY: the request goes again until the
// key is free, or fails with that code once the busy time is spent.
TEST(CtaphidConnection, RetriesWhileTheKeyIsBusyOnAnotherChannel) {
    const Bytes status = hex("00 05 0100 01");
    // An error packet with code 0x06, which is CHANNEL_BUSY.
    const auto busy = incoming({fake::init_packet(CID, 0x3F, 1, Bytes{0x06})});
    // Two busy answers and then success: the same request is written three times, and each write
    // must match the script. unexpected_writes counts any extra write.
    auto steps = request_then(Bytes{0x80}, busy);
    for (const auto& step : request_then(Bytes{0x80}, busy))
        steps.push_back(step);
    for (const auto& step : request_then(Bytes{0x80}, incoming(fake::message(CID, 0x72, status))))
        steps.push_back(step);
    auto opened = open_scripted(steps);
    EXPECT_EQ(opened.connection->call(0x72, Bytes{0x80}), status);
    EXPECT_TRUE(opened.device->finished());
    EXPECT_EQ(opened.device->unexpected_writes, 0);

    Options impatient = test_options();
    // With no busy time left, the first busy answer ends the call with code 0x06, and no second
    // request is written.
    impatient.timeouts.busy = 0ms;
    auto refused = open_scripted(request_then(Bytes{0x80}, busy), impatient);
    try {
        refused.connection->call(0x72, Bytes{0x80});
        ADD_FAILURE() << "a busy key must fail the call in the end";
    } catch (const CtapError& e) {
        EXPECT_EQ(e.code(), 0x06);
    }
    EXPECT_EQ(refused.device->unexpected_writes, 0);
}

TEST(CtaphidConnection, ReportsKeepAlivesToTheObserver) {
    std::vector<std::uint8_t> seen;
    Options options = test_options();
    // on_keepalive gets each keep-alive's status byte in order of arrival, here 1 and then 2.
    options.on_keepalive = [&](std::uint8_t status) { seen.push_back(status); };
    auto opened =
        open_scripted(request_then(Bytes{0x80}, incoming({fake::init_packet(CID, 0x3B, 1, Bytes{1}),
                                                          fake::init_packet(CID, 0x3B, 1, Bytes{2}),
                                                          fake::message(CID, 0x72, Bytes{})[0]})),
                      options);
    opened.connection->call(0x72, Bytes{0x80});
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{keepalive::PROCESSING, keepalive::UP_NEEDED}));
}

// A key that keeps the link alive forever (a touch that never comes) is given up after the
// overall time-out, however often it says it is still waiting.
TEST(CtaphidConnection, GivesUpOnEndlessKeepAlives) {
    class Waiting : public platform::HidDevice {
      public:
        std::size_t write(ByteView report) override {
            // Byte 5 is the command after the report ID and channel. The nonce is at bytes 8–15,
            // after the two length bytes, and the answer echoes it.
            if (report[5] == 0x86)
                answer_ = fake::init_packet(fake::BROADCAST, 0x06, 17,
                                            fake::init_answer(ByteView(report).subspan(8, 8), CID));
            return report.size();
        }
        std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
            if (answer_)
                return std::exchange(answer_, std::nullopt);
            // A keep-alive comes back every 20 ms or less, so neither the idle nor the
            // continuation time-out fires. Only the 500 ms total time-out can end the call.
            std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(20)));
            return fake::init_packet(CID, 0x3B, 1, Bytes{2});
        }

      private:
        std::optional<Bytes> answer_;
    };
    Connection connection(std::make_unique<Waiting>(), fake::fido_descriptor("p", 1, 2),
                          test_options());
    EXPECT_THROW(connection.call(0x51), TimeoutError);
}

// A thread asked to stop (a window closing) does not wait out a touch that never comes or a key
// busy with another program: it gives up at once, and a request waiting for the user is
// cancelled on the key (CTAPHID CANCEL on its channel).
TEST(CtaphidConnection, GivesUpWaitingWhenItsThreadIsAskedToStop) {
    // Answers INIT, then `waiting` (a keep-alive asking for a touch, or CHANNEL_BUSY) forever.
    class Stuck : public platform::HidDevice {
      public:
        explicit Stuck(Bytes waiting) : waiting_(std::move(waiting)) {}
        std::size_t write(ByteView report) override {
            if (report[5] == 0x86) {
                answer_ = fake::init_packet(fake::BROADCAST, 0x06, 17,
                                            fake::init_answer(ByteView(report).subspan(8, 8), CID));
            } else {
                // Keeps the command byte of every report other than INIT.
                commands.push_back(report[5]);
            }
            return report.size();
        }
        std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
            if (answer_)
                return std::exchange(answer_, std::nullopt);
            std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(20)));
            return waiting_;
        }
        std::vector<std::uint8_t> commands;

      private:
        Bytes waiting_;
        std::optional<Bytes> answer_;
    };
    const Bytes touch_needed = fake::init_packet(CID, 0x3B, 1, Bytes{keepalive::UP_NEEDED});
    const Bytes busy = fake::init_packet(CID, 0x3F, 1, Bytes{0x06});
    // Runs once for each kind of waiting. Every time-out is a minute long, so only the stop
    // request can end the call quickly.
    for (const Bytes& waiting : {touch_needed, busy}) {
        Options patient = test_options();
        patient.timeouts.idle = 60s;
        patient.timeouts.total = 60s;
        patient.timeouts.busy = 60s;
        auto device = std::make_unique<Stuck>(waiting);
        auto* stuck = device.get();
        Connection connection(std::move(device), fake::fido_descriptor("p", 1, 2), patient);
        const auto asked = std::chrono::steady_clock::now() + 300ms;
        // The predicate turns true 300 ms from now, and the call must throw CancelledError less
        // than a second after that.
        StopScope stop([&] { return std::chrono::steady_clock::now() >= asked; });
        EXPECT_THROW(connection.call(0x10, Bytes{0x04}), CancelledError);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        if (waiting == touch_needed) {
            // 0x90 is the request 0x10 with the top bit set, and 0x91 is CTAPHID CANCEL. The exact
            // list is checked only for the touch wait.
            EXPECT_EQ(stuck->commands, (std::vector<std::uint8_t>{0x90, 0x91}));
        }
    }
}

// After a failed exchange the rest of the broken answer must not pass for the next one: the
// connection drops what is pending and takes a new channel.
TEST(CtaphidConnection, TakesANewChannelAfterAFailure) {
    // A 200-byte answer breaks at its second packet (sequence 1 where 0 is due), and its third
    // packet is still queued in the device.
    std::vector<Step> steps =
        request_then(Bytes{0x80}, incoming({fake::init_packet(CID, 0x72, 200, pattern(57)),
                                            fake::cont_packet(CID, 1, pattern(59))}));
    steps.push_back(Step::in(fake::cont_packet(CID, 2, pattern(59))));  // the rest, still pending
    // The leftover packet sits in the script before the new INIT, so the connection must read it
    // off first. The second INIT uses seed 0x20, and the late answer on CID must not pass for the
    // reply on CID2.
    auto second_init = init_steps(0x20, CID2);
    steps.insert(steps.end(), second_init.begin(), second_init.end());
    steps.push_back(Step::out(fake::message(CID2, 0x72, Bytes{0x80})[0]));
    steps.push_back(Step::in(fake::message(CID, 0x72, Bytes{0xAA})[0]));  // old channel: ignored
    steps.push_back(Step::in(fake::message(CID2, 0x72, Bytes{0xBB})[0]));
    auto opened = open_scripted(steps);
    EXPECT_THROW(opened.connection->call(0x72, Bytes{0x80}), ValueError);
    EXPECT_EQ(opened.connection->call(0x72, Bytes{0x80}), Bytes{0xBB});
    EXPECT_EQ(opened.connection->channel(), CID2);
    EXPECT_TRUE(opened.device->finished());
}

// The length of an answer of GetCredential is that of its login, password and comment together;
// failure texts reach the log and the status line, so they tell no length of a message.
TEST(CtaphidConnection, FailureTextsTellNoLengthOfAMessage) {
    // Only 57 of the 150 announced bytes arrive, so the time-out message must not mention 150.
    auto truncated = open_scripted(
        request_then(Bytes{0x80}, incoming({fake::init_packet(CID, 0x72, 150, pattern(57))})));
    try {
        truncated.connection->call(0x72, Bytes{0x80});
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& failure) {
        EXPECT_STREQ(failure.what(),
                     "The key stopped answering in the middle of a CTAPHID message");
    }
    auto opened = open_scripted({});
    try {
        // 7700 is over the limit, and the message states only the fixed limit, not the size that
        // was asked for.
        opened.connection->call(0x72, pattern(7700));
        ADD_FAILURE() << "an over-long request was sent";
    } catch (const ValueError& failure) {
        EXPECT_STREQ(failure.what(), "A CTAPHID message cannot carry more than 7609 bytes");
    }
}

TEST(CtaphidConnection, RefusesRequestsBeforeSendingThem) {
    auto opened = open_scripted({});
    EXPECT_THROW(opened.connection->call(0x72, pattern(7610)), ValueError);
    EXPECT_THROW(opened.connection->call(0x86), ValueError);
    // Neither the over-long request nor command 0x86 reaches the device: only the INIT report was
    // written.
    EXPECT_EQ(opened.device->written.size(), 1u);  // only INIT
}

TEST(CtaphidConnection, FailsAtTheNthReport) {
    // Reports: 1 INIT out, 2 INIT in, 3..5 the request's three packets, 6 the answer.
    Bytes request = pattern(150);
    for (int fail_at : {3, 4, 5, 6}) {
        SCOPED_TRACE(fail_at);
        auto steps = init_steps(0x10, CID);
        for (const auto& report : fake::message(CID, 0x72, request))
            steps.push_back(Step::out(report));
        steps.push_back(Step::in(fake::message(CID, 0x72, Bytes{1})[0]));
        // FaultyHidDevice fails at the fail_at-th report, counting reads and writes together. Each
        // point of the exchange must surface as an IoError carrying EIO.
        auto device = std::make_unique<fake::FaultyHidDevice>(
            std::make_unique<fake::ScriptedHidDevice>(steps), fail_at);
        Connection connection(std::move(device), fake::fido_descriptor("p", 1, 2), test_options());
        try {
            connection.call(0x72, request);
            ADD_FAILURE() << "no failure";
        } catch (const IoError& e) {
            EXPECT_EQ(e.error_number(), EIO);
        }
    }
}

TEST(CtaphidConnection, WinksAndCloses) {
    // The fake key answers every request with an empty payload.
    fake::FakeKey key([](std::uint8_t, const Bytes&) { return fake::FakeKey::Reply::answer({}); });
    Connection connection(key.open(), fake::fido_descriptor("p", 1, 2), test_options());
    connection.wink();
    ASSERT_EQ(key.requests.size(), 1u);
    EXPECT_EQ(key.requests[0].command, command::WINK);
    // close may be called twice, and after it call fails with an IoError.
    connection.close();
    connection.close();
    EXPECT_FALSE(connection.is_open());
    EXPECT_THROW(connection.call(0x72), IoError);
}

TEST(CtaphidConnection, OpensOnlyFidoInterfacesByPath) {
    // The fake key echoes each request's payload back.
    fake::FakeKey key(
        [](std::uint8_t, const Bytes& payload) { return fake::FakeKey::Reply::answer(payload); });
    fake::FakeHidBackend backend;
    backend.add(fake::fido_descriptor("/dev/hidraw1", 0x20A0, 0x42B2), [&] { return key.open(); });
    auto other = fake::fido_descriptor("/dev/hidraw2", 0x20A0, 0x42DD);
    // The same key offered on a usage page that is not FIDO, which open must refuse.
    other.usage_page = 0xFF00;
    backend.add(other, [&] { return key.open(); });

    auto connection = Connection::open("/dev/hidraw1", backend, test_options());
    EXPECT_EQ(connection->descriptor().product_id, 0x42B2);
    EXPECT_EQ(connection->call(0x70, Bytes{1, 2, 3}), (Bytes{1, 2, 3}));

    // A non-FIDO path and an unknown path both fail with an IoError. opened stays 1, because the
    // non-FIDO interface is refused without being opened.
    EXPECT_THROW(Connection::open("/dev/hidraw2", backend, test_options()), IoError);
    EXPECT_THROW(Connection::open("/dev/hidraw7", backend, test_options()), IoError);
    EXPECT_EQ(backend.opened, 1);  // nothing is written to a device that is not a FIDO interface
}

// Requests of the secrets app carry PINs and answers carry passwords: traffic lines name the
// commands only, since even a message's length would tell the length of the secret in it.
TEST(CtaphidConnection, TrafficLogCarriesNoPayload) {
    // Collects records from the Traffic level up.
    fake::LogCapture log(logging::Level::Traffic);
    fake::FakeKey key([](std::uint8_t, const Bytes&) {
        return fake::FakeKey::Reply::answer(to_bytes("s3cr3t-answer"));
    });
    Connection connection(key.open(), fake::fido_descriptor("p", 1, 2), test_options());
    connection.call(0x70, to_bytes("PIN=987654"));
    EXPECT_TRUE(log.contains("-> channel 0x")) << log.text();
    EXPECT_TRUE(log.contains("<- channel 0x")) << log.text();
    EXPECT_FALSE(log.contains("length")) << log.text();
    // Each secret is looked for both as text and as hex digits, so a hex dump of the payload would
    // also fail the test.
    for (const char* secret : {"987654", "s3cr3t", "393837363534", "733363723374"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

}  // namespace
