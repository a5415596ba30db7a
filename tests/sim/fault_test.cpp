// Faults a key shows on request, and what a host then sees.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "quillbox/errors.hpp"

using namespace sim_test;
using namespace quillbox;
using namespace std::chrono_literals;

namespace {

// Every test here starts with one key of the default description.
class Faults : public KeyFixture {
  protected:
    void SetUp() override { add(); }
};

TEST_F(Faults, InjectedCtapErrorAnswersTheNextRequestOnly) {
    auto cid = host_->init();
    // The injected code answers only the next request, as an ERROR message whose payload is the
    // code; the same command then gets its usual answer.
    key_->inject_ctap_error(0x27);
    auto failed = host_->transact(cid, 0x61, {0x01});
    EXPECT_EQ(failed.command, ERROR);
    EXPECT_EQ(failed.payload, Bytes{0x27});
    EXPECT_EQ(host_->transact(cid, 0x61, {0x01}).payload, to_bytes("1.8.2"));
}

TEST_F(Faults, WrongLengthAnswer) {
    auto cid = host_->init();
    key_->inject_fault(sim::Fault::of(sim::Fault::Kind::WrongLength));
    // The answer is 56 bytes for command 0x60, and a single zero byte for an empty PING, which
    // would have echoed nothing.
    EXPECT_EQ(host_->transact(cid, 0x60, {}).payload.size(), 56u);
    key_->inject_fault(sim::Fault::of(sim::Fault::Kind::WrongLength));
    EXPECT_EQ(host_->transact(cid, PING, {}).payload, Bytes{0});
}

TEST_F(Faults, TruncatedAnswerNeverCompletes) {
    auto cid = host_->init();
    // 10 bytes fit in the init packet and 200 need three continuations after it; either way the
    // truncated answer never completes, and a later PING is answered normally.
    for (std::size_t size : {10u, 200u}) {
        key_->inject_fault(sim::Fault::of(sim::Fault::Kind::Truncated));
        host_->send_message(cid, PING, Bytes(size, 0x5A));
        EXPECT_FALSE(host_->receive(cid, 300ms)) << size;
    }
    EXPECT_EQ(host_->transact(cid, PING, {3}).payload, Bytes{3});
}

TEST_F(Faults, BadSequenceInTheAnswer) {
    auto cid = host_->init();
    key_->inject_fault(sim::Fault::of(sim::Fault::Kind::BadSequence));
    // 100 bytes need one continuation, which carries the wrong sequence number, so Host::receive
    // throws.
    host_->send_message(cid, PING, Bytes(100, 1));
    EXPECT_THROW(host_->receive(cid), std::runtime_error);
}

TEST_F(Faults, DroppedLinkInTheMiddleOfAnAnswer) {
    auto cid = host_->init();
    key_->inject_fault(sim::Fault::of(sim::Fault::Kind::DropLink));
    host_->send_message(cid, PING, Bytes(300, 2));
    auto first = host_->next();
    ASSERT_TRUE(first);
    // The init packet of the answer still arrives, then the link drops: the next read fails with
    // error number 5, writes fail, and the key counts as unplugged.
    EXPECT_EQ((*first)[4], 0x80 | PING);
    try {
        host_->next(1s);
        ADD_FAILURE() << "read after the drop";
    } catch (const IoError& failure) {
        EXPECT_EQ(failure.error_number(), 5);
    }
    EXPECT_THROW(device_->write(Bytes(65, 0)), IoError);
    EXPECT_FALSE(key_->plugged());
}

TEST_F(Faults, DroppedLinkNowFailsAWaitingRequest) {
    // Manual touch keeps the request waiting with keep-alives, so the drop comes while an answer
    // is still owed.
    key_->set_touch(sim::TouchPolicy::manual());
    auto cid = host_->init();
    host_->send_message(cid, 0x51, {});
    ASSERT_TRUE(host_->next());  // keep-alive
    key_->drop_link();
    EXPECT_THROW(host_->receive(cid), IoError);
}

TEST_F(Faults, HostSideWriteErrors) {
    EXPECT_THROW(device_->write(Bytes{}), IoError);
    // Only writes of 65 bytes led by report number 0, or shorter ones, are taken; empty, numbered
    // and 66-byte writes throw.
    EXPECT_THROW(device_->write(Bytes(65, 1)), IoError);  // a numbered report
    EXPECT_THROW(device_->write(Bytes(66, 0)), IoError);
    device_->write(Bytes(10, 0));  // short reports are padded
}

}  // namespace
