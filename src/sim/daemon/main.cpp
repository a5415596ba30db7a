// The key simulator: serves virtual keys over a Unix socket, or controls a running simulator.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "ctl.hpp"
#include "maker_command.hpp"
#include "serve.hpp"

namespace {

// Printed verbatim to stdout only for --help or -h. The raw string keeps its line breaks and
// indentation as written.
constexpr const char* usage = R"(Usage:
  quillbox-sim --socket PATH [--scenario FILE] [--maker DIR] [--verbose]
      Serves virtual keys at the Unix socket PATH until SIGTERM or SIGINT. Without a scenario:
      one Quillbox 3 (LPC55) with a UUID, firmware v1.8.2 and init status ok. With --maker, also
      serves the maker's releases over HTTPS on 127.0.0.1 (its address goes to DIR/settings.json).
  quillbox-sim maker init DIR
  quillbox-sim maker release DIR --model qb3|qbpk --version vX.Y.Z [--variants lpc55,nrf52]
      [--signer official|test|none] [--sdk vA.B.C] [--quilltool vA.B.C] [--size BYTES]
      [--break CHECK] [--notes FILE]
  quillbox-sim maker release DIR --app --version vX.Y.Z
      A test maker: its keys and settings file, and the releases its service publishes.
  quillbox-sim ctl --socket PATH COMMAND [ARGUMENTS]
      list                         the keys and their state
      devices                      the HID devices on the bus
      plug KEY | unplug KEY        the cable
      restart KEY                  power cycle into firmware mode
      bootloader KEY               restart into its bootloader, as an update's touched reboot
      reenumerate KEY              leave the bus and come back under a new path
      drop-link KEY                vanish now, as in the middle of a message
      touch KEY given|refused|never|manual
      touch KEY delay MS           the user touches after MS milliseconds
      press KEY                    the user touches now (ends a waiting request)
      timeout KEY MS               the user presence timeout
      power-up KEY SECONDS         pretend the key was powered up SECONDS ago
      inject-error KEY CODE        answer the next request with CTAP error CODE
      fault KEY wrong-length|truncated|bad-sequence|drop-link
      rom-fault KEY drop-link|abort-data|corrupt [BYTES]
                                   the LPC55 ROM's next data phase fails half-way (or at BYTES)
      rom-fault KEY slow MS | silent | none
                                   the LPC55 ROM answers MS late, or not at all, until none
      rom-packet-size KEY N        the max packet size the LPC55 ROM reports
      add-key JSON | remove-key KEY
      serial-ports                 the bootloader serial ports (nRF52 keys)
      dfu-fault KEY drop-after N | wrong-crc | mtu N | object-size N | endless-frame |
                    refuse-object | slow MS | silent | none
                                   faults of an nRF52 key's serial DFU bootloader
      raw JSON                     send one request as it is
      release-behaviour NAME [--on api|asset] [--count N] [--size BYTES] [--body TEXT]
                                   the release service misbehaves (500, stall, short-body,
                                   no-content-length, redirect, oversized, two-matching-assets, body)
      release-clear | release-status
See docs/simulator.md for the socket protocol and scenario files.
)";

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is skipped, so arguments[0] is the mode word, or the first option when no mode is
    // given.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Help is recognized only in first position. "quillbox-sim ctl --help" reaches control, which
    // refuses it for lacking --socket.
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    try {
        // Each mode gets the arguments after its own word.
        if (!arguments.empty() && arguments[0] == "ctl")
            return quillbox::sim::daemon::control({arguments.begin() + 1, arguments.end()});
        if (!arguments.empty() && arguments[0] == "maker")
            return quillbox::sim::daemon::maker_command({arguments.begin() + 1, arguments.end()});
        // "serve" is optional. Any other first word, and an empty argument list, go to serve
        // unchanged, whose parser refuses what it does not know and requires --socket. With no
        // arguments at all, the program prints "--socket PATH is required" and exits 1.
        if (!arguments.empty() && arguments[0] == "serve")
            arguments.erase(arguments.begin());
        return quillbox::sim::daemon::serve(arguments);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "quillbox-sim: %s\n", failure.what());
        return 1;
    }
}
