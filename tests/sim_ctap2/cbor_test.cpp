// The authenticator's CBOR builders against the test platform's own writer: shortest integer
// forms and canonical key order, whatever order the entries are added in.
#include <gtest/gtest.h>

#include "cbor_writer.hpp"
#include "sim/core/ctap2/cbor.hpp"

namespace {

namespace authenticator = quillbox::sim::ctap2;
namespace cw = cbor_writer;

TEST(CborBuilders, IntegersTakeTheirShortestForm) {
    // Each value sits on a boundary between encoding lengths. 23/24 cross from no extra byte to
    // one, and 255/256, 65535/65536 and 4294967295/4294967296 cross to 2, 4 and 8 extra bytes.
    // Negatives use the argument -1 - value, so -24 still fits the first byte while -25 needs an
    // extra one.
    for (const std::int64_t value :
         {0LL, 23LL, 24LL, 255LL, 256LL, 65535LL, 65536LL, 4294967295LL, 4294967296LL, -1LL, -24LL,
          -25LL, -256LL, -257LL, -65537LL, -4294967297LL}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(authenticator::encode(authenticator::cbor_integer(value)), cw::integer(value));
    }
}

TEST(CborBuilders, MapKeysComeInCanonicalOrder) {
    // The text keys are added out of order. Canonical order goes by encoded length first, so rk
    // and up (3 bytes each, r before u) come before clientPin (10 bytes) and pinUvAuthToken (15
    // bytes).
    const quillbox::Bytes built =
        authenticator::encode(authenticator::CborMapBuilder()
                                  .add("pinUvAuthToken", authenticator::cbor_bool(true))
                                  .add("up", authenticator::cbor_bool(true))
                                  .add("clientPin", authenticator::cbor_bool(false))
                                  .add("rk", authenticator::cbor_bool(true))
                                  .build());
    EXPECT_EQ(built, cw::map({{cw::text("rk"), cw::boolean(true)},
                              {cw::text("up"), cw::boolean(true)},
                              {cw::text("clientPin"), cw::boolean(false)},
                              {cw::text("pinUvAuthToken"), cw::boolean(true)}}));

    const quillbox::Bytes numbered =
        authenticator::encode(authenticator::CborMapBuilder()
                                  .add(-3, authenticator::cbor_integer(3))
                                  .add(300, authenticator::cbor_integer(2))
                                  .add(-1, authenticator::cbor_integer(1))
                                  .add(1, authenticator::cbor_integer(0))
                                  .build());
    // The integer keys encode as 01, 20, 22 and 19 01 2C. The one-byte keys sort bytewise and 300
    // comes last, each key followed by its value, all after the head A4 for four entries.
    EXPECT_EQ(numbered,
              (quillbox::Bytes{0xA4, 0x01, 0x00, 0x20, 0x01, 0x22, 0x03, 0x19, 0x01, 0x2C, 0x02}));
}

}  // namespace
