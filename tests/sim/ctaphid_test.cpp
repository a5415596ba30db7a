// The key's CTAPHID transport, driven report by report.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"

using namespace sim_test;
using namespace quillbox;
using namespace std::chrono_literals;

namespace {

class Ctaphid : public KeyFixture {
  protected:
    void SetUp() override {
        sim::KeyDescription description;
        description.firmware = Version(1, 8, 2);
        description.user_presence_timeout = 1500ms;
        add(description);
    }

    // The error code of a CTAPHID ERROR answer on `cid`.
    std::uint8_t error_on(std::uint32_t cid) {
        auto answer = host_->receive(cid);
        EXPECT_TRUE(answer);
        if (!answer)
            return 0;
        EXPECT_EQ(answer->command, ERROR);
        EXPECT_EQ(answer->payload.size(), 1u);
        return answer->payload.empty() ? 0 : answer->payload[0];
    }
};

TEST_F(Ctaphid, InitAllocatesChannelAndDescribesTheKey) {
    Bytes nonce{0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
    auto answer = host_->transact(BROADCAST, INIT, nonce);
    ASSERT_EQ(answer.command, INIT);
    ASSERT_EQ(answer.payload.size(), 17u);
    EXPECT_EQ(Bytes(answer.payload.begin(), answer.payload.begin() + 8), nonce);
    auto cid = cid_of(Bytes(answer.payload.begin() + 8, answer.payload.begin() + 12));
    EXPECT_NE(cid, 0u);
    EXPECT_NE(cid, BROADCAST);
    EXPECT_EQ(answer.payload[12], 2);  // protocol version
    EXPECT_EQ(answer.payload[13], 1);  // device version 1.8.2
    EXPECT_EQ(answer.payload[14], 8);
    EXPECT_EQ(answer.payload[15], 2);
    EXPECT_EQ(answer.payload[16], 0x01 | 0x04 | 0x08);  // WINK, CBOR, NMSG

    // A second INIT gets another channel; INIT on an allocated channel keeps it.
    auto other = host_->init();
    EXPECT_NE(other, cid);
    auto resync = host_->transact(cid, INIT, nonce);
    EXPECT_EQ(cid_of(Bytes(resync.payload.begin() + 8, resync.payload.begin() + 12)), cid);
}

TEST_F(Ctaphid, PingEchoesAtEveryFragmentBoundary) {
    auto cid = host_->init();
    for (std::size_t size : {0u, 1u, 57u, 58u, 116u, 117u, 1000u, 7608u, 7609u}) {
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
        auto answer = host_->transact(cid, PING, payload);
        EXPECT_EQ(answer.command, PING) << size;
        EXPECT_EQ(answer.payload, payload) << size;
    }
}

TEST_F(Ctaphid, RefusesMalformedRequests) {
    auto cid = host_->init();
    // Longer than 57 + 128 * 59 bytes.
    host_->send(report(cid, {0x81, 0x1D, 0xBA}));
    EXPECT_EQ(error_on(cid), 0x03);
    // INIT with a nonce of the wrong length.
    host_->send(report(BROADCAST, {0x86, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(error_on(BROADCAST), 0x03);
    // A command other than INIT on the broadcast channel, a channel never handed out, channel 0.
    host_->send(report(BROADCAST, {0x81, 0x00, 0x00}));
    EXPECT_EQ(error_on(BROADCAST), 0x0B);
    host_->send(report(0x01020304, {0x81, 0x00, 0x00}));
    EXPECT_EQ(error_on(0x01020304), 0x0B);
    host_->send(report(0, {0x81, 0x00, 0x00}));
    EXPECT_EQ(error_on(0), 0x0B);
    // Unknown commands, and MSG, which this key does not speak.
    EXPECT_EQ(host_->transact(cid, 0x22, {}).payload, Bytes{0x01});
    EXPECT_EQ(host_->transact(cid, MSG, {1, 2, 3}).payload, Bytes{0x01});
    EXPECT_EQ(host_->transact(cid, 0x71, {}).payload, Bytes{0x01});
}

TEST_F(Ctaphid, WrongSequenceAbortsTheMessage) {
    auto cid = host_->init();
    host_->send(report(cid, {0x81, 0x00, 0x80}));  // 128 bytes: init + 2 continuations
    host_->send(report(cid, {0x00}));
    host_->send(report(cid, {0x02}));
    EXPECT_EQ(error_on(cid), 0x04);
    // The channel is usable again afterwards.
    EXPECT_EQ(host_->transact(cid, PING, {9, 8, 7}).payload, (Bytes{9, 8, 7}));
    // A new init packet in the middle of a message is out of sequence too.
    host_->send(report(cid, {0x81, 0x00, 0x80}));
    host_->send(report(cid, {0x81, 0x00, 0x01, 0x55}));
    EXPECT_EQ(error_on(cid), 0x04);
}

TEST_F(Ctaphid, OtherChannelIsBusyWhileAMessageIsUnderWay) {
    auto first = host_->init();
    auto second = host_->init();
    host_->send(report(first, {0x81, 0x00, 0x40}));  // 64 bytes, one continuation still to come
    host_->send(report(second, {0x81, 0x00, 0x01, 0x42}));
    EXPECT_EQ(error_on(second), 0x06);
    // INIT is still answered while the key is busy.
    EXPECT_NE(host_->init(), 0u);
    host_->send(report(first, {0x00, 0x11}));
    auto answer = host_->receive(first);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload.size(), 64u);
    // Stray continuation packets are ignored.
    host_->send(report(second, {0x05, 0x00}));
    EXPECT_EQ(host_->transact(second, PING, {1}).payload, Bytes{1});
}

TEST_F(Ctaphid, BusyWhileARequestWaitsForTouch) {
    key_->set_touch(sim::TouchPolicy::after(400ms));
    auto waiting = host_->init();
    auto other = host_->init();
    host_->send_message(waiting, 0x51, {});  // UPDATE waits for a touch
    ASSERT_TRUE(host_->next());              // the first keep-alive: the request runs
    host_->send(report(other, {0x81, 0x00, 0x00}));
    EXPECT_EQ(error_on(other), 0x06);
}

TEST_F(Ctaphid, KeepAliveCarriesUpNeededEveryHundredMilliseconds) {
    key_->set_touch(sim::TouchPolicy::after(450ms));
    auto cid = host_->init();
    auto answer = host_->transact(cid, 0x72, {0x85, 'f', 'i', 'd', 'o'});  // FACTORY_RESET_APP
    EXPECT_EQ(answer.command, 0x72);
    EXPECT_EQ(answer.payload, Bytes{0x00});
    EXPECT_GE(answer.keepalives, 4);
    EXPECT_LE(answer.keepalives, 7);
    for (auto status : answer.keepalive_status)
        EXPECT_EQ(status, 2);
}

TEST_F(Ctaphid, CancelEndsTheTouchWait) {
    key_->set_touch(sim::TouchPolicy::manual());
    auto cid = host_->init();
    host_->send_message(cid, 0x51, {});  // UPDATE
    ASSERT_TRUE(host_->next());
    auto started = std::chrono::steady_clock::now();
    host_->send(report(cid, {0x80 | CANCEL, 0x00, 0x00}));
    auto answer = host_->receive(cid);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, ERROR);
    EXPECT_EQ(answer->payload, Bytes{0x03});  // the answer of UPDATE without a touch
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(Ctaphid, WinkIsAnsweredAndCounted) {
    auto answer = call(WINK);
    EXPECT_EQ(answer.command, WINK);
    EXPECT_TRUE(answer.payload.empty());
    EXPECT_EQ(key_->winks(), 1);
}

TEST_F(Ctaphid, EveryHandleSeesEveryAnswer) {
    auto second_device = open_key();
    Host second(*second_device);
    auto mine = host_->init();
    // The other handle sees the INIT answer on the broadcast channel and the PING answer too.
    EXPECT_EQ(host_->transact(mine, PING, {4, 2}).payload, (Bytes{4, 2}));
    auto seen = second.receive(mine, 1s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->payload, (Bytes{4, 2}));
    // Both talk on their own channels.
    auto theirs = second.init();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(second.transact(theirs, PING, {7}).payload, Bytes{7});
}

}  // namespace
