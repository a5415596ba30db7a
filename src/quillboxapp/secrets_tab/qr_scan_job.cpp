/*
 * Reads QR codes on the worker's thread from the given pictures, plus one picture loaded from a
 * file when a file name is set. run gives each picture whatever time is left before one shared
 * deadline, along with a stop callback the decoder can poll. It collects the texts of every code
 * found, in picture order. It ends with either qr_codes_scanned or qr_scan_failed, each followed
 * by finished.
 */
#include "quillboxapp/secrets_tab/qr_scan_job.hpp"

#include <algorithm>

#include "qr_image/qr_image.hpp"
#include "quillbox/cancellation.hpp"
#include "quillbox/errors.hpp"

namespace quillboxapp {

ScanQrCodesJob::ScanQrCodesJob(CommonUi& common_ui, QList<QImage> pictures, QString file,
                               ScanCancel cancel, std::chrono::milliseconds time_limit)
    : Job(common_ui),
      pictures_(std::move(pictures)),
      file_(std::move(file)),
      cancel_(std::move(cancel)),
      time_limit_(time_limit) {}

void ScanQrCodesJob::run() {
    // One time limit for all the pictures (a screen each).
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    quillbox::util::QrScanOptions options;
    // The lambda holds its own copy of the shared pointer, so the tab's flag stays alive for the
    // whole scan. It calls stop_requested without an object.
    options.stop = [cancel = cancel_] { return cancel->load() || Job::stop_requested(); };
    QrTexts texts;
    try {
        // The file's picture is appended last, and it is loaded inside the try, so a load error of
        // one of the caught types ends the job the same way a decoding error does.
        if (!file_.isEmpty())
            pictures_ << quillbox::qrimage::load_image(file_);
        for (const QImage& picture : pictures_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Example: with a 5000 ms limit, if the first picture took 4200 ms the second gets 800
            // ms. Once the deadline has passed, the negative remainder is raised to 1 ms, so the
            // decoder is never given a limit of zero or less.
            options.time_limit = std::max(left, std::chrono::milliseconds(1));
            for (auto& text : quillbox::qrimage::read_qr_codes(picture, options))
                texts.push_back(std::move(text));
        }
    } catch (const quillbox::util::QrScanTimeout&) {
        // The limit of the whole scan, not of its last picture.
        emit qr_scan_failed(QString::fromUtf8(quillbox::util::QrScanTimeout(time_limit_).what()));
        emit finished();
        return;
    } catch (const quillbox::CancelledError&) {
        // Every failure path emits finished after its message, just as the success path does.
        emit qr_scan_failed(QString::fromUtf8(SCAN_STOPPED));
        emit finished();
        return;
    } catch (const quillbox::Error& failure) {
        emit qr_scan_failed(QString::fromUtf8(failure.what()));
        emit finished();
        return;
    }
    // Texts are emitted only when no exception occurred; codes found in earlier pictures are
    // dropped when a later picture fails.
    emit qr_codes_scanned(texts);
    emit finished();
}

}  // namespace quillboxapp
