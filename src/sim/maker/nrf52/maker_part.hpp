#pragma once
// The nRF52 pieces of a test maker: the identity part that keeps the P-256 signing keys in
// DIR/nrf52/, and the writer of DFU packages signed with them.

#include <memory>

#include "sim/maker/identity_part.hpp"

namespace quillbox::sim::maker {

std::unique_ptr<IdentityPart> nrf52_identity_part();

// Signers: official and test sign with the model's listed keys; none leaves the package
// unsigned. --break takes every PackageFault name.
ImageWriter nrf52_image_writer();

}  // namespace quillbox::sim::maker
