// The simulator client reading the daemon's messages: every connection the library makes gets
// the next chunk of the input as what the daemon sent (lines of JSON: responses, failures,
// events, reports, device and port lists), through listing, opening, report writes and reads of
// a HID device and the serial port list.
//
// The client speaks over a connected Unix stream, so each connection is an anonymous socket pair
// inside this process (no daemon, no file system socket): the daemon's side holds the bytes and is
// closed for writing, so that a read past them ends as a lost daemon.

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "fuzz_input.hpp"
#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/simulator_client.hpp"
#include "target.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::platform;

// The daemon's ends of this input's connections, closed when the input is done.
class Daemon {
  public:
    explicit Daemon(fuzzing::Input& input) : input_(input) {}
    ~Daemon() {
        for (int fd : ends_)
            ::close(fd);
    }

    std::unique_ptr<SimulatorClient> connect() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw IoError("socketpair failed");
        ends_.push_back(fds[1]);
        auto said = input_.chunk();
        // The socket's buffer holds far more than a chunk; nothing waits here.
        for (std::size_t at = 0; at < said.size();) {
            auto sent = ::send(fds[1], said.data() + at, said.size() - at, MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            at += static_cast<std::size_t>(sent);
        }
        ::shutdown(fds[1], SHUT_WR);
        return std::make_unique<SimulatorClient>(UnixStream(fds[0]));
    }

  private:
    fuzzing::Input& input_;
    std::vector<int> ends_;
};

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    (void)logging;
    fuzzing::Input input(data, size);
    Daemon daemon(input);
    auto platform = make_simulator_platform([&daemon] { return daemon.connect(); });
    fuzzing::expect_refusal([&] { platform.hid->enumerate(0x20A0, 0); });
    fuzzing::expect_refusal([&] { platform.serial->list_ports(); });
    fuzzing::expect_refusal([&] {
        auto device = platform.hid->open("sim:qb3");
        for (int round = 0; round < 16 && !input.empty(); ++round) {
            fuzzing::expect_refusal([&] {
                if (input.flag())
                    device->write(Bytes(65, input.byte()));
                else
                    (void)device->read(std::chrono::milliseconds(0));
            });
        }
    });
    return 0;
}
