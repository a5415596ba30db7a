// The virtual LPC55 ROM bootloader taking the host's reports: MCU boot commands, a ReceiveSBFile
// data phase with the image checked as it arrives and as a whole, resets, faults and power
// cycles, provisioned with the seed images' keys.

#include "anchors.hpp"
#include "fuzz_input.hpp"
#include "sim/core/lpc55_rom/lpc55_rom.hpp"
#include "target.hpp"

namespace {

using namespace quillbox;

class Host : public sim::Lpc55Rom::Host {
  public:
    std::optional<std::array<std::uint8_t, 16>> rom_uuid() const override {
        return std::array<std::uint8_t, 16>{1, 2, 3};
    }
    void rom_firmware_erased() override {}
    void rom_firmware_installed(const Version&) override {}
    void rom_reset() override {}
    void rom_link_lost() override {}
};

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    fuzzing::Input input(data, size);
    sim::Lpc55RomOptions options;
    const auto setup = input.byte();
    if ((setup & 1) == 0) {
        options.kek = SecureBytes(fuzzing::sb2_kek());
        options.rkth = fuzzing::sb2_rkth();
    }
    Host host;
    std::size_t answers = 0;
    sim::Lpc55Rom rom(options, host, [&answers](const Bytes&) { ++answers; });
    if ((setup & 2) != 0)
        rom.arm((setup & 4) != 0 ? sim::Lpc55Rom::Fault::DropLink
                                 : sim::Lpc55Rom::Fault::AbortData);
    for (int round = 0; round < 20000 && !input.empty(); ++round) {
        if (input.byte() == 0xFF) {
            rom.power_cycle();
            continue;
        }
        rom.receive(input.chunk());
    }
    return 0;
}
