/*
 * Hashes a buffer in one call to OpenSSL's EVP_Digest; the hex form encodes that same digest.
 */
#include "quillbox/util/sha256.hpp"

#include <openssl/evp.h>

#include "quillbox/errors.hpp"

namespace quillbox {

Bytes sha256(ByteView data) {
    Bytes digest(32);
    unsigned int length = 0;
    // Any OpenSSL failure, or a written length other than 32, throws Error.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        throw Error("SHA-256 failed");
    return digest;
}

std::string sha256_hex(ByteView data) {
    return to_hex(sha256(data));
}

}  // namespace quillbox
