// The MCU boot client reading the LPC55 bootloader's answers: every report it reads is the next
// chunk of the input (frames of any report id and length, command responses of any tag and
// status), through GetProperty, a whole ReceiveSBFile data phase and Reset.

#include <memory>

#include "fuzz_input.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/mcuboot.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/protocol.hpp"
#include "target.hpp"

namespace {

using namespace quillbox;

// A bootloader device whose far end is the input: each read is the next chunk, cut to the length
// asked for, and every write is dropped.
class FuzzDevice : public lpc55::DeviceBase {
  public:
    explicit FuzzDevice(fuzzing::Input& input) : input_(input) {}
    bool is_opened() const override { return opened_; }
    void open() override { opened_ = true; }
    void close() override { opened_ = false; }
    Bytes read(std::size_t length, std::uint32_t) override {
        // Once the input is used up, reads fail with a time-out at once, so that no call waits for
        // a report that will never come.
        if (input_.empty())
            throw SPSDKTimeoutError();
        auto report = input_.chunk();
        if (report.size() > length)
            report.resize(length);
        return report;
    }
    void write(ByteView, std::uint32_t) override {}
    std::uint32_t timeout() const override { return 2000; }
    void set_timeout(std::uint32_t) override {}
    std::string to_string() const override { return "fuzz"; }

  private:
    fuzzing::Input& input_;
    bool opened_ = false;
};

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    (void)logging;
    fuzzing::Input input(data, size);
    // The first byte's low bit becomes McuBoot's cmd_exception argument.
    const bool cmd_exception = input.flag();
    // The next byte sizes the image sent by ReceiveSBFile in steps of 7: 0x10 gives 112 bytes of
    // 0x5A, 0xFF at most 1785.
    const Bytes image(input.byte() * 7u, 0x5A);
    auto protocol =
        std::make_unique<lpc55::MbootBulkProtocol>("usb", std::make_unique<FuzzDevice>(input));
    lpc55::McuBoot mcuboot(std::move(protocol), cmd_exception);
    // The sleeper returns at once, so that no pause McuBoot asks for costs time.
    mcuboot.set_sleeper([](std::chrono::milliseconds) {});
    // A refused enter still lets the rounds below run against the rest of the input.
    fuzzing::expect_refusal([&] { mcuboot.enter(); });
    for (int round = 0; round < 8 && !input.empty(); ++round) {
        fuzzing::expect_refusal([&] {
            switch (input.byte() % 4) {
                case 0: {
                    // Property tags are kept to 0 to 31; the byte after the tag is the call's
                    // second argument.
                    const std::uint32_t tag = input.byte() % 32;
                    mcuboot.get_property(tag, input.byte());
                    break;
                }
                case 1:
                    mcuboot.receive_sb_file(
                        image, [](std::uint64_t, std::uint64_t) {}, input.flag());
                    break;
                case 2:
                    mcuboot.reset(std::chrono::milliseconds(0), input.flag());
                    break;
                default:
                    (void)mcuboot.status_string();
                    break;
            }
        });
    }
    return 0;
}
