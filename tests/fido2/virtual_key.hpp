#pragma once
// A virtual key in the in-process simulator, opened as the device layer opens it, with the FIDO2
// client working over that opening's CTAPHID connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fido2/pin_probe.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/client_pin.hpp"
#include "quillbox/fido2/device.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qbpk/device.hpp"
#include "sim/core/simulator.hpp"

namespace fido2_test {

inline quillbox::sim::KeyDescription key_with(nlohmann::json fido2,
                                              quillbox::Model model = quillbox::Model::QB3) {
    quillbox::sim::KeyDescription description;
    description.model = model;
    if (model == quillbox::Model::QBPK)
        description.variant = quillbox::cantrel::AdminAppVariant::NRF52;
    description.fido2 = std::move(fido2);
    return description;
}

class VirtualKeyTest : public testing::Test {
  protected:
    // Plugs a key in and opens it; call once per test.
    void plug(quillbox::sim::KeyDescription description) {
        key = &simulator.add_key(std::move(description));
        path = key->device().value().path;
        reopen();
    }

    // A fresh opening of the key, as every job makes.
    void reopen() {
        fido.reset();
        device.reset();
        if (key->description().model == quillbox::Model::QBPK)
            device = quillbox::qbpk::QBPK::open(path);
        else
            device = quillbox::qb3::QB3::open(path);
        ASSERT_NE(device, nullptr);
        fido = quillbox::fido2::Fido2Device::on(device->device());
    }

    // An independent client: libfido2 on a HID handle of its own, framing CTAPHID itself.
    std::unique_ptr<quillbox::fido2::Fido2Device> independent() {
        return quillbox::fido2::Fido2Device::open(path);
    }

    bool key_accepts(const std::string& pin) { return libfido2_accepts(path, pin); }

    quillbox::sim::Simulator simulator;
    quillbox::platform::ScopedPlatform scoped{simulator.platform()};
    quillbox::sim::VirtualKey* key = nullptr;
    std::string path;
    std::unique_ptr<quillbox::cantrel::CantrelDevice> device;
    std::unique_ptr<quillbox::fido2::Fido2Device> fido;
};

}  // namespace fido2_test
