/*
 * Plugs the LPC55 identity into the maker through two factories. The identity part generates
 * DIR/lpc55 once, copies its KEK and RKTH into the settings, and gives virtual LPC55 keys the same
 * values for their ROM unless one already names a KEK. The image writer reloads the identity from
 * the maker folder on every call and maps the request's signer or break name onto an SB2.1 fault.
 */
#include "sim/maker/lpc55/maker_part.hpp"

#include "quillbox/errors.hpp"
#include "sim/maker/lpc55/identity.hpp"
#include "sim/maker/lpc55/sb2_writer.hpp"

namespace quillbox::sim::maker {

namespace {

// Written last by Lpc55Identity::save, so its presence tells a whole identity.
constexpr const char* IDENTITY_FILE = "identity.json";

class Lpc55Part final : public IdentityPart {
  public:
    std::string name() const override { return "lpc55"; }

    void create(const std::filesystem::path& folder) const override {
        // A folder without identity.json, such as one left by an interrupted save, is generated
        // anew and its files overwritten.
        if (!std::filesystem::exists(folder / IDENTITY_FILE))
            Lpc55Identity::generate().save(folder);
    }

    void add_settings(const std::filesystem::path& folder,
                      nlohmann::json& settings) const override {
        settings.update(lpc55_settings(Lpc55Identity::load(folder)));
    }

    void provision(const std::filesystem::path& folder, KeyDescription& key) const override {
        if (key.variant != cantrel::AdminAppVariant::LPC55 || key.lpc55_rom.contains("kek"))
            return;
        key.lpc55_rom.update(lpc55_rom_scenario(Lpc55Identity::load(folder)));
    }
};

Sb2Fault fault_for(const ImageRequest& request) {
    // A requested break takes precedence over the signer; an unknown name throws from
    // sb2_fault_from_str.
    if (request.break_check)
        return sb2_fault_from_str(*request.break_check);
    switch (request.signer) {
        case Signer::Official:
            return Sb2Fault::None;
        case Signer::Test:
            return Sb2Fault::RootOutsideTable;
        case Signer::None:
            return Sb2Fault::Unsigned;
    }
    return Sb2Fault::None;
}

}  // namespace

std::unique_ptr<IdentityPart> lpc55_identity_part() {
    return std::make_unique<Lpc55Part>();
}

ImageWriter lpc55_image_writer() {
    ImageWriter writer;
    for (auto fault : all_sb2_faults()) {
        // None means an intact image, so it is left out of the --break names.
        if (fault != Sb2Fault::None)
            writer.breaks.emplace_back(to_string(fault));
    }
    writer.write = [](const ImageRequest& request) {
        if (request.model != Model::QB3)
            throw ValueError("LPC55 images exist for the Quillbox 3 only");
        Sb2ImageOptions options;
        options.version = request.version;
        options.payload_size = request.size;
        options.fault = fault_for(request);
        return write_sb2_image(Lpc55Identity::load(request.maker_dir / "lpc55"), options);
    };
    return writer;
}

}  // namespace quillbox::sim::maker
