/*
 * Maps Model and Variant to and from their display texts and short codes, and picks the FIDO2
 * certificate entry that applies to a firmware version. get_model_data and fido2_certs take their
 * data from the settings, keyed by model code. When the settings list no FIDO2 certificates for a
 * model, fido2_certs falls back to built-in starts that carry no hashes.
 */
#include "quillbox/model.hpp"

#include "quillbox/errors.hpp"
#include "quillbox/settings.hpp"

namespace quillbox {

std::string_view to_string(Model model) {
    switch (model) {
        case Model::QB3: return "Quillbox 3";
        case Model::QBPK: return "Quillbox Passkey";
    }
    return "";
}

// Only an exact display text such as "Quillbox 3" matches; anything else throws ValueError.
Model model_from_str(std::string_view text) {
    for (Model m : {Model::QB3, Model::QBPK})
        if (to_string(m) == text) return m;
    throw ValueError("Unknown model " + std::string(text));
}

// Every model other than QB3 yields "QBPK".
std::string_view model_code(Model model) { return model == Model::QB3 ? "QB3" : "QBPK"; }

std::string_view to_string(Variant variant) { return variant == Variant::LPC55 ? "lpc55" : "nrf52"; }

Variant variant_from_str(std::string_view text) {
    for (Variant v : {Variant::LPC55, Variant::NRF52})
        if (to_string(v) == text) return v;
    throw ValueError("Unknown variant " + std::string(text));
}

// Picks the entry with the latest start not after `version`. With starts 0.1.0 and 1.0.3, version
// 1.0.2 gets 0.1.0, version 1.0.3 or later gets 1.0.3, and a version before 0.1.0 gets none. With
// equal starts the earlier entry is kept, because the comparison is strict.
std::optional<Fido2Certs> Fido2Certs::get(const std::vector<Fido2Certs>& certs, const Version& version) {
    const Fido2Certs* best = nullptr;
    for (const auto& entry : certs)
        if (entry.start <= version && (best == nullptr || best->start < entry.start)) best = &entry;
    if (best == nullptr) return std::nullopt;
    return *best;
}

namespace {

// The entries' starts of each model; their digests are trust anchors held in the settings.
std::vector<std::string> fido2_starts(Model model) {
    if (model == Model::QB3) return {"0.1.0", "1.0.3"};
    return {"0.1.0"};
}

}  // namespace

ModelData get_model_data(Model model) {
    ModelData data;
    if (model == Model::QB3) {
        data.firmware_repository_name = "quillbox-3-firmware";
        data.firmware_pattern_string = R"(firmware-qb3-v.*\.zip$)";
    } else {
        data.firmware_repository_name = "quillbox-passkey-firmware";
        data.firmware_pattern_string = R"(firmware-qbpk-v.*\.zip$)";
    }
    const auto& keys = settings().nrf52_signature_keys;
    // A model code absent from the settings leaves the signature key list empty.
    if (auto it = keys.find(std::string(model_code(model))); it != keys.end())
        for (const auto& k : it->second) data.nrf52_signature_keys.push_back({k.name, k.official, k.der});
    return data;
}

std::vector<Fido2Certs> fido2_certs(Model model) {
    std::vector<Fido2Certs> out;
    const auto& configured = settings().fido2_certs;
    auto it = configured.find(std::string(model_code(model)));
    // Configured entries replace the built-in starts entirely. The fallback entries below carry
    // empty hash lists.
    if (it != configured.end()) {
        for (const auto& entry : it->second) out.push_back({Version::from_str(entry.start), entry.hashes});
        return out;
    }
    for (const auto& start : fido2_starts(model)) out.push_back({Version::from_str(start), {}});
    return out;
}

}  // namespace quillbox
