// The virtual nRF52 serial DFU bootloader taking the host's bytes: SLIP frames cut to its MTU,
// then every request (select, create, write, checksum, execute, MTU, ping, receipts), with the
// init packet's signature checked against the seed packages' key and the image against it.

#include "anchors.hpp"
#include "fuzz_input.hpp"
#include "sim/core/nrf52/dfu_target.hpp"
#include "sim/core/nrf52/slip_wire.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    using namespace quillbox::sim::nrf52;
    fuzzing::Input input(data, size);
    DfuOptions options;
    const auto setup = input.byte();
    if ((setup & 1) == 0)
        options.public_keys = {fuzzing::nrf52_public_key()};
    options.refuse_downgrade = (setup & 2) != 0;
    options.capacity = 64 * 1024;
    DfuTarget target(options, quillbox::Version(1, 0, 0));
    switch (setup >> 4) {
        case 1:
            target.drop_link_after(input.u16());
            break;
        case 2:
            target.answer_wrong_crc_once();
            break;
        case 3:
            target.report_mtu(input.u16());
            break;
        case 4:
            target.report_object_size(input.u16());
            break;
        default:
            break;
    }
    SlipReceiver receiver(target.mtu());
    for (auto byte : input.rest())
        if (auto frame = receiver.feed(byte))
            (void)target.handle(*frame);
    (void)target.describe();
    return 0;
}
