/*
 * Converts Signer values to and from their lowercase names, rejecting unknown names with a
 * ValueError listing the accepted ones.
 */
#include "sim/maker/identity_part.hpp"

#include "quillbox/errors.hpp"

namespace quillbox::sim::maker {

Signer signer_from_name(const std::string& name) {
    if (name == "official")
        return Signer::Official;
    if (name == "test")
        return Signer::Test;
    if (name == "none")
        return Signer::None;
    throw ValueError("Unknown signer " + name + " (official, test or none)");
}

std::string to_string(Signer signer) {
    switch (signer) {
        case Signer::Official:
            return "official";
        case Signer::Test:
            return "test";
        case Signer::None:
            return "none";
    }
    // Only a value outside the three enumerators gets here; it is reported as "none".
    return "none";
}

}  // namespace quillbox::sim::maker
