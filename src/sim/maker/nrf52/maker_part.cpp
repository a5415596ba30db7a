/*
 * Plugs nRF52 signing into the test maker. Nrf52Part creates the key files in a folder, exports
 * their public halves into the settings and gives each virtual NRF52 key the list of keys its
 * bootloader trusts. nrf52_image_writer maps a generic image request onto DfuPackageContents and
 * reads the same files from the maker directory's "nrf52" subfolder. Both sides read the keys
 * through SigningKeys::load.
 */
#include "sim/maker/nrf52/maker_part.hpp"

#include "quillbox/bytes.hpp"
#include "sim/maker/nrf52/dfu_package_writer.hpp"
#include "sim/maker/nrf52/signing_keys.hpp"

namespace quillbox::sim::maker {

namespace {

// These are the same five file names SigningKeys::load reads. If any one is missing, create
// generates and saves all five again, replacing those that exist.
bool has_keys(const std::filesystem::path& folder) {
    for (auto model : {Model::QB3, Model::QBPK}) {
        for (auto signer : {nrf52::Signer::Official, nrf52::Signer::Test}) {
            if (!std::filesystem::exists(folder / nrf52::SigningKeys::file_name(model, signer)))
                return false;
        }
    }
    return std::filesystem::exists(
        folder / nrf52::SigningKeys::file_name(std::nullopt, nrf52::Signer::Unlisted));
}

class Nrf52Part final : public IdentityPart {
  public:
    std::string name() const override { return "nrf52"; }

    void create(const std::filesystem::path& folder) const override {
        if (!has_keys(folder))
            nrf52::SigningKeys::generate().save(folder);
    }

    void add_settings(const std::filesystem::path& folder,
                      nlohmann::json& settings) const override {
        settings["nrf52_signature_keys"] = nrf52::SigningKeys::load(folder).settings_json();
    }

    // The bootloader of a virtual key trusts the maker's official key of its model only.
    void provision(const std::filesystem::path& folder, KeyDescription& key) const override {
        // A key that already has a public_keys entry keeps it, so provisioning twice does not
        // overwrite a list that was set earlier.
        if (key.variant != cantrel::AdminAppVariant::NRF52 || key.nrf52_dfu.contains("public_keys"))
            return;
        const auto keys = nrf52::SigningKeys::load(folder);
        key.nrf52_dfu["public_keys"] = nlohmann::json::array(
            {to_hex(keys.key(key.model, nrf52::Signer::Official).public_der())});
    }
};

}  // namespace

std::unique_ptr<IdentityPart> nrf52_identity_part() {
    return std::make_unique<Nrf52Part>();
}

ImageWriter nrf52_image_writer() {
    ImageWriter writer;
    // Every fault is offered as a --break name, in the enumeration's order.
    for (auto fault :
         {nrf52::PackageFault::WrongHash, nrf52::PackageFault::WrongSize,
          nrf52::PackageFault::Unsigned, nrf52::PackageFault::UnlistedSigner,
          nrf52::PackageFault::UndecodableInitPacket, nrf52::PackageFault::MissingMember})
        writer.breaks.emplace_back(nrf52::to_string(fault));
    writer.write = [](const ImageRequest& request) {
        nrf52::DfuPackageContents contents;
        contents.model = request.model;
        contents.version = request.version;
        contents.firmware_size = request.size;
        // Any request signer other than Test, None included, maps to Official; None is then turned
        // into the Unsigned fault.
        contents.signer =
            request.signer == Signer::Test ? nrf52::Signer::Test : nrf52::Signer::Official;
        if (request.signer == Signer::None)
            contents.fault = nrf52::PackageFault::Unsigned;
        // Applied last, so a --break fault replaces the Unsigned fault; an unknown name throws
        // ValueError.
        if (request.break_check)
            contents.fault = nrf52::package_fault_from_name(*request.break_check);
        return nrf52::make_dfu_package(nrf52::SigningKeys::load(request.maker_dir / "nrf52"),
                                       contents);
    };
    return writer;
}

}  // namespace quillbox::sim::maker
