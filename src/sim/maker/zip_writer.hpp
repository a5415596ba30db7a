#pragma once
// Writes ZIP archives in memory (deflated members, in the given order), for the containers the
// test maker builds and for tests that build odd ones by hand.

#include <string>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::maker {

struct ZipMember {
    std::string name;
    Bytes data;
};

Bytes write_zip(const std::vector<ZipMember>& members);

}  // namespace quillbox::sim::maker
