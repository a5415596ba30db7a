#pragma once
// Reading the QR codes of a picture within a bound of time, and so that it can be stopped.
//
// The decoder's time grows much faster than the picture: a small picture tiled with code-like
// patterns keeps it busy for minutes, and nothing inside it can be interrupted. So the picture
// goes to a process of its own, the reader program (quillbox-qr-reader, see qr_reader.hpp),
// which is killed when the time is up or the caller gives up; a crash of the decoder also stays
// there. The texts may be enrolment links and so hold secrets: they travel through a socket
// pair, never a file, and come back in wiped buffers.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "quillbox/cancellation.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillbox/util/qr_code.hpp"

namespace quillbox::util {

// Pictures are scaled down to at most this many pixels before they are read (a 4K screen).
inline constexpr std::size_t QR_SCAN_MAX_PIXELS = 3840 * 2160;
// How long a picture may keep the reader busy by default.
inline constexpr std::chrono::milliseconds QR_SCAN_TIME_LIMIT{5000};

struct QrScanOptions {
    std::chrono::milliseconds time_limit = QR_SCAN_TIME_LIMIT;
    // Polled every few milliseconds; true stops the reading with CancelledError.
    StopCheck stop;
    // The reader program; find_qr_reader() when not given.
    std::optional<std::filesystem::path> reader;
};

// The reader needed longer than the time limit: "Gave up reading the picture after {n} s: it
// holds too many patterns that look like parts of QR codes".
class QrScanTimeout : public Error {
  public:
    explicit QrScanTimeout(std::chrono::milliseconds limit);
};

// The contents of every QR code of `image` (at most QR_SCAN_MAX_PIXELS, ValueError otherwise),
// in reading order. Throws QrScanTimeout, CancelledError, or Error when the reader cannot be
// started or fails.
std::vector<SecureBytes> scan_qr_codes(const GrayImageView& image,
                                       const QrScanOptions& options = {});

// The installed reader program: in libexec/quillbox beside the bin folder of the running
// program, or two folders up (the build tree, where programs sit one level deeper). Throws
// Error when there is none.
std::filesystem::path find_qr_reader();

}  // namespace quillbox::util
