#pragma once
// A minimal canonical CBOR writer for the test platform, written apart from the authenticator's
// encoder so that the two do not share a mistake. Every function returns the encoded item.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <cbor.h>

#include "quillbox/bytes.hpp"

namespace cbor_writer {

using quillbox::Bytes;
using quillbox::ByteView;

Bytes integer(std::int64_t value);
Bytes bytes(ByteView value);
Bytes text(std::string_view value);
Bytes boolean(bool value);
Bytes array(const std::vector<Bytes>& elements);
// Keys sorted the canonical way (shorter encodings first, then bytewise).
Bytes map(std::vector<std::pair<Bytes, Bytes>> entries);

// The canonical encoding of a decoded item (integers, strings, arrays, maps, booleans).
Bytes canonical(const cbor_item_t* item);

}  // namespace cbor_writer
