#pragma once
// The trust anchors of the test maker identity that signed the seed images (seed_anchors.hpp,
// written with the seeds by fuzz_make_seeds), as settings and as bootloader options, so that the
// fuzzer starts from images that pass every check.

#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/model.hpp"
#include "quillbox/settings.hpp"
#include "seed_anchors.hpp"

namespace fuzzing {

inline const quillbox::Settings& trusting_settings() {
    static const auto settings = quillbox::Settings::from_json(anchors::SETTINGS);
    return settings;
}

inline quillbox::Bytes sb2_kek() {
    return trusting_settings().sb2_kek.value_or(quillbox::Bytes(32, 0));
}
inline quillbox::Bytes sb2_rkth() {
    return trusting_settings().sb2_rkth.value_or(quillbox::Bytes(32, 0));
}
// The official nRF52 signing key of the Quillbox 3.
inline quillbox::Bytes nrf52_public_key() {
    const auto& keys = trusting_settings().nrf52_signature_keys;
    auto found = keys.find("QB3");
    return found == keys.end() || found->second.empty() ? quillbox::Bytes()
                                                        : found->second.front().der;
}

// Every nRF52 signing key of both models.
inline std::vector<quillbox::SignatureKey> nrf52_signature_keys() {
    std::vector<quillbox::SignatureKey> all;
    for (const auto& [model, listed] : trusting_settings().nrf52_signature_keys)
        for (const auto& key : listed)
            all.push_back({key.name, key.official, key.der});
    return all;
}

}  // namespace fuzzing
