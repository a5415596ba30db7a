#pragma once
// Pictures scanned for QR codes on the Passwords tab's worker, never on the window's thread. The
// decoding is bounded in time (quillbox/util/qr_scan.hpp) and stops as soon as the tab cancels
// the scan or the window closes; the window stays usable meanwhile.

#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "quillbox/secure_bytes.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

// The texts of the codes found, in wiped buffers.
using QrTexts = std::vector<quillbox::SecureBytes>;
// Set by the tab to stop the scan it started.
using ScanCancel = std::shared_ptr<std::atomic<bool>>;

inline const char* const SCANNING = "Scanning…";
inline const char* const SCAN_STOPPED = "Scanning stopped";

class ScanQrCodesJob : public Job {
    Q_OBJECT
  public:
    // `file`, when not empty, is a picture file read here as well.
    ScanQrCodesJob(CommonUi& common_ui, QList<QImage> pictures, QString file, ScanCancel cancel,
                   std::chrono::milliseconds time_limit);
    void run() override;

  signals:
    void qr_codes_scanned(const quillboxapp::QrTexts& texts);
    // Why no texts came (the time limit, a cancel, a picture that could not be read).
    void qr_scan_failed(const QString& message);

  private:
    QList<QImage> pictures_;
    QString file_;
    ScanCancel cancel_;
    std::chrono::milliseconds time_limit_;
};

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillboxapp::QrTexts)
Q_DECLARE_METATYPE(quillboxapp::ScanCancel)
