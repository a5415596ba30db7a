// A firmware container whose archive and checksums are sound, so that the fuzzer's manifest.json
// and members reach what lies behind the ZIP's CRCs and the sha256sums check: the manifest's
// fields, the model, variant and version texts, the members it names, and the images checked as
// an update would check them.
//
// Input: manifest.json (chunk), then members, each a name (chunk), its bytes (chunk) and a byte
// whose low bit leaves the member out of sha256sums.

#include "container_check.hpp"
#include "fuzz_input.hpp"
#include "quillbox/util/sha256.hpp"
#include "sim/maker/zip_writer.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    using namespace quillbox;
    fuzzing::Input input(data, size);
    std::vector<sim::maker::ZipMember> members{{"manifest.json", input.chunk()}};
    std::string checksums;
    while (!input.empty() && members.size() < 8) {
        auto name = input.text(input.u16());
        auto bytes = input.chunk();
        if (!input.flag())
            checksums += sha256_hex(bytes) + "  " + name + "\n";
        members.push_back({std::move(name), std::move(bytes)});
    }
    checksums += sha256_hex(members.front().data) + "  manifest.json\n";
    members.push_back({"sha256sums", Bytes(checksums.begin(), checksums.end())});

    Bytes archive;
    try {
        archive = sim::maker::write_zip(members);
    } catch (const Error&) {
        return 0;  // a name libzip will not store (empty, or twice): not the parser's business
    }
    fuzzing::check_container(archive);
    return 0;
}
