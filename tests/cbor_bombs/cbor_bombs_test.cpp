// CBOR from outside with lengths that the input does not hold. libcbor reserves room for every
// declared element before it reads one, so a 9-byte "array of 2^28 elements" would make it
// allocate 2 GiB. Every decoder of outside CBOR (the library's answer parsers, the simulator's
// request decoders) must refuse such input at once, with memory bounded by the input.
//
// This program watches malloc: the largest single request made while a decoder runs is recorded,
// and requests beyond 64 MiB fail, so that a decoder without the bound fails its test quickly
// instead of allocating the memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>

#include "quillbox/cantrel/admin_app.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/util/cbor_bounds.hpp"
#include "sim/core/admin/config_cbor.hpp"
#include "sim/core/ctap2/cbor.hpp"
#include "sim/core/ctap2/status.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_request{0};

}  // namespace

// Under AddressSanitizer malloc is the sanitizer's own; the bound is then not measured.
#ifndef __SANITIZE_ADDRESS__
#define QUILLBOX_WATCHES_MALLOC 1

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest_request.load(std::memory_order_relaxed);
        while (size > seen && !largest_request.compare_exchange_weak(seen, size)) {
        }
        if (size > (std::size_t{64} << 20))
            return nullptr;
    }
    return __libc_malloc(size);
}
#endif

namespace {

using namespace quillbox;

// The largest single allocation `decode` asks for.
template <class Decode>
std::size_t largest_allocation(Decode decode) {
    largest_request = 0;
    watching = true;
    try {
        decode();
    } catch (...) {
        watching = false;
        throw;
    }
    watching = false;
    return largest_request;
}

struct Bomb {
    const char* what;
    Bytes cbor;
};

// Each declares far more than it holds; every one is well-formed up to its lie.
const std::vector<Bomb>& bombs() {
    static const std::vector<Bomb> cases = {
        {"array of 2^28", from_hex("9b0000000010000000")},
        {"array of 2^60", from_hex("9b1000000000000000")},
        {"map of 2^28", from_hex("bb0000000010000000")},
        {"map of 2^32 in an array", from_hex("81bb0000000100000000")},
        {"byte string of 2^31", from_hex("5a80000000")},
        {"text of 2^63", from_hex("7b8000000000000000")},
        {"nested arrays, the inner one lying", from_hex("82019a10000000")},
        {"indefinite array holding a lie", from_hex("9f9a10000000ff")},
        {"tagged lie", from_hex("d8189a10000000")},
        {"map in a config field list", from_hex("81a2616e6161bb0000000010000000")},
    };
    return cases;
}

TEST(CborItemSize, MeasuresWellFormedItems) {
    struct Case {
        const char* hex;
        std::size_t size;
    };
    const Case cases[] = {
        {"00", 1},
        {"1903e8", 3},
        {"3bffffffffffffffff", 9},
        {"f93c00", 3},
        {"fb3ff199999999999a", 9},
        {"80", 1},
        {"a0", 1},
        {"83010203", 4},
        {"8301820203820405", 8},
        {"a26161016162820203", 9},
        {"5f42010243030405ff", 9},  // indefinite byte string in two chunks
        {"7f657374726561646d696e67ff", 13},
        {"9f018202039f0405ffff", 10},
        {"bf6346756ef563416d7421ff", 12},
        {"c074323031332d30332d32315432303a30343a30305a", 22},
        {"d9d9f7d8184101", 7},  // tags on tags
        {"0000", 1},            // the bytes after the item are not its own
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::cbor_item_size(from_hex(c.hex)), c.size) << c.hex;
}

TEST(CborItemSize, RefusesLiesTruncationAndMisuse) {
    for (const auto& bomb : bombs())
        EXPECT_EQ(util::cbor_item_size(bomb.cbor), std::nullopt) << bomb.what;
    const char* malformed[] = {
        "",              // nothing
        "18",            // head without its argument
        "1a0000",        // the same, half there
        "830102",        // an element missing
        "a1616b",        // a value missing
        "430102",        // a byte string one byte short
        "1c",            // reserved additional information
        "ff",            // break outside an indefinite item
        "9f01",          // indefinite without its break
        "5f01ff",        // a chunk of another type in a byte string
        "5f5f4101ffff",  // a nested indefinite chunk
        "df",            // indefinite tag
        "1f",            // indefinite integer
        "c0",            // a tag without its item
    };
    for (const char* hex : malformed)
        EXPECT_EQ(util::cbor_item_size(from_hex(hex)), std::nullopt) << hex;
    // Deep nesting is bounded by the input too: one level per byte.
    Bytes deep(100000, 0x81);
    deep.push_back(0x00);
    EXPECT_EQ(util::cbor_item_size(deep), deep.size());
    deep.pop_back();
    EXPECT_EQ(util::cbor_item_size(deep), std::nullopt);
}

// The input is at most a few hundred bytes: a decoder may allocate a small multiple of it.
#ifdef QUILLBOX_WATCHES_MALLOC
constexpr std::size_t BOUND = 4096;
#else
constexpr std::size_t BOUND = std::numeric_limits<std::size_t>::max();
#endif

TEST(CborBombs, TheConfigFieldListFailsAtOnce) {
    for (const auto& bomb : bombs()) {
        std::size_t largest = 0;
        try {
            largest = largest_allocation([&] { cantrel::parse_config_fields(bomb.cbor); });
            ADD_FAILURE() << bomb.what << " was read as a field list";
        } catch (const ValueError& failure) {
            largest = largest_request;
            EXPECT_STREQ(failure.what(), "Malformed configuration field list from the device");
        }
        EXPECT_LT(largest, BOUND) << bomb.what;
    }
}

TEST(CborBombs, TheSimulatorsConfigAssignmentIsRefusedAtOnce) {
    for (const auto& bomb : bombs()) {
        std::optional<std::pair<std::string, std::string>> decoded;
        const auto largest =
            largest_allocation([&] { decoded = sim::decode_config_assignment(bomb.cbor); });
        EXPECT_FALSE(decoded) << bomb.what;
        EXPECT_LT(largest, BOUND) << bomb.what;
    }
}

TEST(CborBombs, TheSimulatorsCtap2RequestIsRefusedAtOnce) {
    for (const auto& bomb : bombs()) {
        std::size_t largest = 0;
        try {
            largest = largest_allocation([&] { sim::ctap2::decode(bomb.cbor); });
            ADD_FAILURE() << bomb.what << " was decoded";
        } catch (const sim::ctap2::CommandError& failure) {
            largest = largest_request;
            EXPECT_EQ(failure.status(), sim::ctap2::status::INVALID_CBOR) << bomb.what;
        }
        EXPECT_LT(largest, BOUND) << bomb.what;
    }
}

}  // namespace
