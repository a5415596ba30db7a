#pragma once
// The LPC55 pieces of a test maker: the identity part that keeps the SB2.1 keys in DIR/lpc55/,
// and the writer of SB2.1 images signed and encrypted with them.

#include <memory>

#include "sim/maker/identity_part.hpp"

namespace quillbox::sim::maker {

std::unique_ptr<IdentityPart> lpc55_identity_part();

// Signers: official signs under the table's root; test under a root the table does not hold;
// none leaves the image unsigned. --break takes every Sb2Fault name.
ImageWriter lpc55_image_writer();

}  // namespace quillbox::sim::maker
