#pragma once
// The maker's real image formats for whole installs on virtual keys: an LPC55 identity (SB2.1
// images) and nRF52 signing keys (DFU packages), made once per test program, the writers that
// use them, the trust anchors the library needs, and the provisioning of a virtual key's
// bootloader with them.

#include "quillbox/settings.hpp"
#include "sim/core/key/key_description.hpp"
#include "sim/maker/identity_part.hpp"
#include "sim/maker/lpc55/identity.hpp"
#include "sim/maker/nrf52/signing_keys.hpp"

namespace update_test {

class RealMaker {
  public:
    // Generated on first use (the RSA keys take a moment).
    static const RealMaker& instance();

    // The writer of a variant's images with this identity.
    quillbox::sim::maker::ImageWriter writer(quillbox::Variant variant) const;
    // Adds the trust anchors of this identity (SB2.1 KEK and root key table hash, the nRF52
    // keys of both models).
    void trust(quillbox::Settings& settings) const;
    // The same anchors as settings-file JSON members.
    nlohmann::json settings_json() const;
    // Provisions the key's bootloader (its ROM or its DFU bootloader) with this identity.
    void provision(quillbox::sim::KeyDescription& key) const;
    // The same as scenario-file members of a key of `model`: {"lpc55_rom", "nrf52_dfu"}.
    nlohmann::json scenario_json(quillbox::Model model) const;

  private:
    RealMaker();

    quillbox::sim::maker::Lpc55Identity lpc55_;
    quillbox::sim::maker::nrf52::SigningKeys nrf52_;
};

}  // namespace update_test
