/*
 * Checks host writes as a HID driver would, strips the leading report id and passes a 64-byte
 * report to the CTAPHID link until unbind detaches it.
 */
#include "sim/core/key/endpoints.hpp"

#include <algorithm>
#include <cerrno>

#include "quillbox/errors.hpp"
#include "sim/core/ctaphid/constants.hpp"

namespace quillbox::sim {

void FirmwareEndpoint::receive(ByteView report) {
    if (report.empty())
        throw IoError("An empty HID report cannot be written", EINVAL);
    if (report[0] != 0)
        throw IoError("This HID device has no numbered reports", EINVAL);
    auto data = report.subspan(1);
    if (data.size() > ctaphid::REPORT_SIZE)
        throw IoError("The HID report is too long", EINVAL);
    // Short writes are zero-padded, because the link ignores any report that is not exactly 64
    // bytes. A write of id plus 10 bytes becomes those 10 bytes and 54 zeros.
    Bytes padded(data.begin(), data.end());
    padded.resize(ctaphid::REPORT_SIZE, 0);
    // The link is called under the same mutex that unbind takes, so once unbind returns, no later
    // report can reach the link.
    std::lock_guard lock(mutex_);
    if (link_ != nullptr)
        link_->receive(padded);
}

void FirmwareEndpoint::unbind() {
    std::lock_guard lock(mutex_);
    link_ = nullptr;
}

}  // namespace quillbox::sim
