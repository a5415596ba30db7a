// Placeholder until this applet is written: the key does not know the command.
#include "sim/core/ctap2/ctap2_applet.hpp"

#include "quillbox/errors.hpp"

namespace quillbox::sim {

namespace {
class UnknownCommand : public Applet {
public:
    Bytes handle(const Bytes&, KeyContext&) override { throw CtapError(ctap_code::INVALID_COMMAND); }
};
}  // namespace

std::shared_ptr<Applet> make_ctap2_applet(const nlohmann::json&) { return std::make_shared<UnknownCommand>(); }

}  // namespace quillbox::sim
