// The init packet of an nRF52 DFU package (protobuf), as the host reads it and as the virtual
// bootloader's own decoder reads it.

#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/init_packet.hpp"
#include "sim/core/nrf52/init_packet_reader.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    using namespace quillbox;
    const ByteView bytes(data, size);
    fuzzing::expect_refusal([&] {
        cantrel::nrf52::InitPacketPB packet(bytes);
        (void)packet.is_signed();
        (void)packet.get_init_command_bytes();
        (void)packet.to_string();
    });
    (void)sim::nrf52::read_init_packet(bytes);
    return 0;
}
