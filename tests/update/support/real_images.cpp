/*
 * Builds every real-format artefact from one LPC55 identity and one set of nRF52 signing keys,
 * made once in instance()'s static. writer() turns an ImageRequest into an SB2.1 image or a DFU
 * package. trust() and provision() copy members out of settings_json() and scenario_json(), so
 * settings, scenario files and virtual keys carry the same anchors.
 */
#include "update/support/real_images.hpp"

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"
#include "sim/maker/lpc55/sb2_writer.hpp"
#include "sim/maker/nrf52/dfu_package_writer.hpp"

namespace update_test {

using namespace quillbox;
namespace maker = quillbox::sim::maker;

const RealMaker& RealMaker::instance() {
    static const RealMaker maker;
    return maker;
}

RealMaker::RealMaker()
    : lpc55_(maker::Lpc55Identity::generate(3, 1)), nrf52_(maker::nrf52::SigningKeys::generate()) {}

maker::ImageWriter RealMaker::writer(Variant variant) const {
    if (variant == Variant::LPC55) {
        // Only the major, minor and patch numbers of the requested version reach the SB2 options.
        // Any signer other than Official is rejected with ValueError.
        return {{}, [this](const maker::ImageRequest& request) {
                    maker::Sb2ImageOptions options;
                    options.version = Version(request.version.major(), request.version.minor(),
                                              request.version.patch());
                    options.payload_size = request.size;
                    if (request.signer != maker::Signer::Official)
                        throw ValueError("only official SB2.1 images here");
                    return maker::write_sb2_image(lpc55_, options);
                }};
    }
    // Every variant other than LPC55 gets the DFU writer. Signer::Test picks the test key and
    // Signer::None marks the package unsigned; any other signer leaves the spec's signer and fault
    // as they are.
    return {{}, [this](const maker::ImageRequest& request) {
                maker::nrf52::DfuPackageSpec spec;
                spec.model = request.model;
                spec.version = request.version;
                spec.firmware_size = request.size;
                if (request.signer == maker::Signer::Test)
                    spec.signer = maker::nrf52::Signer::Test;
                if (request.signer == maker::Signer::None)
                    spec.fault = maker::nrf52::PackageFault::Unsigned;
                return maker::nrf52::make_dfu_package(nrf52_, spec);
            }};
}

nlohmann::json RealMaker::settings_json() const {
    nlohmann::json members = maker::lpc55_settings(lpc55_);
    members["nrf52_signature_keys"] = nrf52_.settings_json();
    return members;
}

void RealMaker::trust(Settings& settings) const {
    // The anchors go through a settings-file JSON string, so they are parsed as a settings file
    // would be. Only the three anchor fields are then copied, and the caller's other settings stay
    // as they were.
    const Settings anchors = Settings::from_json(settings_json().dump());
    settings.sb2_kek = anchors.sb2_kek;
    settings.sb2_rkth = anchors.sb2_rkth;
    settings.nrf52_signature_keys = anchors.nrf52_signature_keys;
}

void RealMaker::provision(sim::KeyDescription& key) const {
    // Both bootloader members are set whatever the key's variant. The model only chooses which
    // official nRF52 public key is listed, as hex of its DER.
    const nlohmann::json members = scenario_json(key.model);
    key.lpc55_rom = members["lpc55_rom"];
    key.nrf52_dfu = members["nrf52_dfu"];
}

nlohmann::json RealMaker::scenario_json(Model model) const {
    return {{"lpc55_rom", maker::lpc55_rom_scenario(lpc55_)},
            {"nrf52_dfu",
             {{"public_keys",
               {to_hex(nrf52_.key(model, maker::nrf52::Signer::Official).public_der())}}}}};
}

}  // namespace update_test
