#pragma once
// One LPC55 test identity per test program (RSA key generation is slow), settings that trust
// it, and images written with it.

#include <gtest/gtest.h>

#include "quillbox/settings.hpp"
#include "sim/maker/lpc55/identity.hpp"
#include "sim/maker/lpc55/sb2_writer.hpp"

namespace lpc55_test {

inline const quillbox::sim::maker::Lpc55Identity& identity() {
    static const auto instance = quillbox::sim::maker::Lpc55Identity::generate(3, 1);
    return instance;
}

inline quillbox::Settings trusting_settings() {
    return quillbox::Settings::from_json(quillbox::sim::maker::lpc55_settings(identity()).dump());
}

inline quillbox::Bytes image(quillbox::sim::maker::Sb2ImageOptions options) {
    return quillbox::sim::maker::write_sb2_image(identity(), options);
}

inline quillbox::Bytes image(
    quillbox::Version version, std::size_t payload_size = 4096,
    quillbox::sim::maker::Sb2Fault fault = quillbox::sim::maker::Sb2Fault::None) {
    quillbox::sim::maker::Sb2ImageOptions options;
    options.version = version;
    options.payload_size = payload_size;
    options.fault = fault;
    return image(options);
}

// Runs `action`, which must throw `Failure`, and gives its message.
template <class Failure, class Action>
std::string failure_text(Action&& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

}  // namespace lpc55_test
