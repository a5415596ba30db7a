#pragma once
// Which identity parts and image writers the test maker has.

#include <memory>
#include <optional>
#include <vector>

#include "quillbox/model.hpp"
#include "sim/maker/identity_part.hpp"

namespace quillbox::sim::maker {

// Every identity part, in the order they are created.
const std::vector<std::unique_ptr<IdentityPart>>& identity_parts();

// The writer of a variant's images, or nothing while the variant has none.
std::optional<ImageWriter> image_writer(Variant variant);

// Replaces a variant's writer while it lives; for tests that need a container before the real
// writer of a variant exists, or with a deliberately odd image.
class ScopedImageWriter {
  public:
    ScopedImageWriter(Variant variant, ImageWriter writer);
    ~ScopedImageWriter();
    ScopedImageWriter(const ScopedImageWriter&) = delete;
    ScopedImageWriter& operator=(const ScopedImageWriter&) = delete;

  private:
    Variant variant_;
    std::optional<ImageWriter> previous_;
};

}  // namespace quillbox::sim::maker
