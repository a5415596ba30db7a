// quillbox-qr-reader: reads the QR codes of one grey picture given on its standard input and
// writes their contents to its standard output (quillbox/util/qr_reader.hpp), then ends. It is
// started by the companion and the window for every picture and killed when the picture takes
// too long; it never runs on its own.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/process_guard.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillbox/util/qr_code.hpp"
#include "quillbox/util/qr_reader.hpp"
#include "quillbox/util/qr_scan.hpp"

namespace {

namespace protocol = quillbox::util::qr_reader;

bool read_exactly(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t count = ::read(STDIN_FILENO, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool write_all(const quillbox::Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t count = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Ends this process with the one that started it, and after `seconds` of work in any case.
void bound_the_process(const char* seconds) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlim_t limit = std::strtoul(seconds, nullptr, 10);
    if (limit > 0) {
        const rlimit cpu{limit, limit};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The codes may hold secrets: a crash writes no core file.
        quillbox::disable_core_dumps();
        if (argc > 1)
            bound_the_process(argv[1]);

        std::uint8_t header[protocol::HEADER_SIZE];
        if (!read_exactly(header, sizeof header) ||
            std::string_view(reinterpret_cast<const char*>(header), 4) != protocol::MAGIC)
            return 2;
        const quillbox::ByteView sizes(header + 4, 8);
        const std::size_t width = quillbox::read_be32(sizes.first(4));
        const std::size_t height = quillbox::read_be32(sizes.subspan(4));
        if (width == 0 || height == 0 || width * height > quillbox::util::QR_SCAN_MAX_PIXELS)
            return 2;
        quillbox::Bytes pixels(width * height);
        if (!read_exactly(pixels.data(), pixels.size()))
            return 2;

        const auto texts =
            quillbox::util::read_qr_codes({pixels.data(), static_cast<int>(width),
                                           static_cast<int>(height), static_cast<int>(width)});
        quillbox::Bytes answer;
        quillbox::append_be32(answer, static_cast<std::uint32_t>(texts.size()));
        for (const auto& text : texts) {
            quillbox::append_be32(answer, static_cast<std::uint32_t>(text.size()));
            answer.insert(answer.end(), text.bytes().begin(), text.bytes().end());
        }
        const quillbox::SecureBytes wiped(std::move(answer));
        return write_all(wiped.bytes()) ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}
