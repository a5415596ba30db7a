// The admin applet of a virtual key taking requests: ADMIN vendor commands (command byte and
// data) and the legacy commands of their own CTAPHID number, for firmware of every profile.

#include "applet_context.hpp"
#include "sim/core/admin/admin_applet.hpp"
#include "target.hpp"

namespace {

using namespace quillbox::sim;

// Answers the applet's calls to its host. Restarts and resets do nothing, only "fido" and
// "secrets" count as resettable, and the firmware version is read from the description.
class Host : public AdminHost {
  public:
    explicit Host(const KeyDescription& description) : description_(description) {}
    void restart_after_command(Restart) override {}
    bool app_resettable(std::string_view name) const override {
        return name == "fido" || name == "secrets";
    }
    void reset_app(std::string_view) override {}
    void reset_all_apps() override {}
    quillbox::Version firmware_version() const override { return description_.firmware; }

  private:
    // Held by reference, so the description must outlive the host; in the target both are locals,
    // with the description declared first.
    const KeyDescription& description_;
};

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    fuzzing::Input input(data, size);
    KeyDescription description;
    description.id = "qb3";
    // Bits of this byte build the key. The low two bits pick the profile, bit 2 selects packed
    // versions, bit 3 locks the key, a clear bit 4 gives it a UUID, and bit 5 adds unknown admin
    // commands. For example, 0x2D gives profile 1, packed, locked, with a UUID and the unknown
    // commands.
    const auto profile = input.byte();
    description.profile = static_cast<FirmwareProfile>(profile % 4);
    description.version_format = (profile & 4) != 0 ? VersionFormat::Packed : VersionFormat::Text;
    description.locked = (profile & 8) != 0;
    description.has_uuid = (profile & 16) == 0;
    if ((profile & 32) != 0)
        description.unknown_admin_commands = {0x60, 0x84};
    Host host(description);
    AdminApplet applet(description, host);
    fuzzing::FuzzContext context(input);
    // At most 64 requests are sent. A flag picks either a vendor command (command byte and chunk)
    // or a legacy request (chunk alone). Only CtapError is swallowed, so any other exception ends
    // the run as a finding.
    for (int round = 0; round < 64 && !input.empty(); ++round) {
        try {
            if (input.flag()) {
                const auto command = input.byte();
                const auto request = input.chunk();
                (void)applet.run(command, request, context);
            } else {
                (void)applet.handle(input.chunk(), context);
            }
        } catch (const quillbox::CtapError&) {
        }
    }
    return 0;
}
