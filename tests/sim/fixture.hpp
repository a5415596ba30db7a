#pragma once
// A simulator with one key, its platform installed, and a host connection to it.

#include <gtest/gtest.h>

#include <memory>

#include "host.hpp"
#include "quillbox/platform/platform.hpp"
#include "sim/core/simulator.hpp"

namespace sim_test {

class KeyFixture : public ::testing::Test {
  protected:
    void add(quillbox::sim::KeyDescription description = {}) {
        key_ = &simulator_.add_key(std::move(description));
        scoped_ = std::make_unique<quillbox::platform::ScopedPlatform>(simulator_.platform());
        device_ = open_key();
        host_ = std::make_unique<Host>(*device_);
    }

    std::unique_ptr<quillbox::platform::HidDevice> open_key() {
        return quillbox::platform::current().hid->open(key_->device().value().path);
    }

    // The answer of one command on a fresh channel.
    Message call(std::uint8_t command, const Bytes& payload = {}) {
        auto cid = host_->init();
        return host_->transact(cid, command, payload);
    }

    void TearDown() override {
        host_.reset();
        device_.reset();
        scoped_.reset();
    }

    quillbox::sim::Simulator simulator_;
    quillbox::sim::VirtualKey* key_ = nullptr;
    std::unique_ptr<quillbox::platform::ScopedPlatform> scoped_;
    std::unique_ptr<quillbox::platform::HidDevice> device_;
    std::unique_ptr<Host> host_;
};

}  // namespace sim_test
