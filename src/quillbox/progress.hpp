#pragma once
// Progress of a long job (a download, an image transfer).

#include <cstdint>
#include <functional>

namespace quillbox {

// Called with the amount done so far and the total amount (which may be 0 when unknown). A
// callback that throws stops the job; the failure leaves the job's call unchanged.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace quillbox
