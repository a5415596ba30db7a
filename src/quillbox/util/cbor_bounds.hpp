#pragma once
// A check of CBOR from outside before a decoder sees it. A CBOR head declares how many bytes or
// elements follow, and a decoder that reserves room for them before it reads them can be made to
// allocate gigabytes by a few bytes ("an array of 2^28 elements"). Walking the heads first, with
// no allocation beyond one counter per nesting level, proves that the input really holds every
// element it declares; then the decoder's memory stays within a small multiple of the input.

#include <cstddef>
#include <optional>

#include "quillbox/bytes.hpp"

namespace quillbox::util {

// The size of the one well-formed CBOR data item at the start of `data`, or absent when there is
// none: a length or element count beyond the bytes that follow, a truncated head or item, a
// reserved additional-information value, a misplaced "break", or an indefinite-length string with
// a chunk of another type. Bytes after the item are not looked at.
std::optional<std::size_t> cbor_item_size(ByteView data);

}  // namespace quillbox::util
