/*
 * Exposes an Authenticator as an Applet that takes one CTAP2 request and gives back one answer.
 * handle() splits off the command byte, run() passes it to the command functions while holding
 * mutex_, and handle() puts the status byte in front of the body. The same mutex guards
 * power_cycle() and factory_reset(), so they do not run while a command holds the authenticator. A
 * refusal becomes its own status byte and any other exception becomes OTHER, so a failing command
 * still gets a one-byte answer.
 */
#include "sim/core/ctap2/ctap2_applet.hpp"

#include <exception>
#include <mutex>

#include "quillbox/logging.hpp"
#include "sim/core/ctap2/commands.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim {

namespace {

using namespace ctap2;

const logging::Logger& logger() {
    static const logging::Logger instance("quillbox.sim.ctap2");
    return instance;
}

Bytes status_only(std::uint8_t code) {
    return Bytes{code};
}

class Ctap2Applet : public Applet {
  public:
    explicit Ctap2Applet(const AuthenticatorOptions& options) : authenticator_(options) {}

    Bytes handle(const Bytes& request, KeyContext& context) override {
        // With no command byte there is nothing to dispatch, and the answer is the status byte
        // alone.
        if (request.empty())
            return status_only(status::INVALID_LENGTH);
        const std::uint8_t command = request.front();
        const ByteView parameters = ByteView(request).subspan(1);
        try {
            // The OK byte is laid down first and the body is appended. On a throw this answer is
            // dropped, so a refused command never carries a partial body.
            Bytes answer = status_only(status::OK);
            const Bytes body = run(command, parameters, context);
            answer.insert(answer.end(), body.begin(), body.end());
            return answer;
        } catch (const CommandError& refusal) {
            logger().debug("CTAP2 command 0x{:02X} refused with status 0x{:02X}", command,
                           refusal.status());
            return status_only(refusal.status());
        } catch (const std::exception&) {
            logger().log(logging::Level::Error, "CTAP2 command failed inside the authenticator",
                         std::current_exception());
            return status_only(status::OTHER);
        }
    }

    void power_cycle() override {
        const std::scoped_lock lock(mutex_);
        authenticator_.power_cycle();
    }

    bool factory_reset() override {
        const std::scoped_lock lock(mutex_);
        authenticator_.factory_reset();
        return true;
    }

  private:
    Bytes run(std::uint8_t command, ByteView parameters, KeyContext& context) {
        // Any command other than credential management ends the authenticator's enumerations
        // before it runs, so an enumeration carries on only across consecutive
        // credential-management commands.
        const bool managing = command == command::CREDENTIAL_MANAGEMENT ||
                              command == command::CREDENTIAL_MANAGEMENT_PREVIEW;
        if (!managing) {
            const std::scoped_lock lock(mutex_);
            authenticator_.end_enumerations();
        }
        switch (command) {
            case command::MAKE_CREDENTIAL: {
                std::unique_lock lock(mutex_);
                // make_credential gets the lock as a unique_lock rather than a scoped one, so it
                // is handed ownership of the lock it runs under.
                return make_credential(authenticator_, parameters, context, lock);
            }
            case command::CREDENTIAL_MANAGEMENT:
            case command::CREDENTIAL_MANAGEMENT_PREVIEW: {
                const std::scoped_lock lock(mutex_);
                return credential_management(authenticator_, parameters,
                                             command == command::CREDENTIAL_MANAGEMENT_PREVIEW);
            }
            case command::GET_INFO: {
                const std::scoped_lock lock(mutex_);
                return get_info(authenticator_);
            }
            case command::CLIENT_PIN: {
                const std::scoped_lock lock(mutex_);
                return client_pin(authenticator_, parameters);
            }
            case command::RESET: {
                // confirm_reset runs before the mutex is taken. If it throws, the exception is
                // answered as handle() maps it and nothing is reset.
                confirm_reset(context);
                const std::scoped_lock lock(mutex_);
                authenticator_.factory_reset();
                return {};
            }
            default:
                throw CommandError(status::INVALID_COMMAND);
        }
    }

    std::mutex mutex_;
    Authenticator authenticator_;
};

}  // namespace

std::shared_ptr<Applet> make_ctap2_applet(const nlohmann::json& options) {
    return std::make_shared<Ctap2Applet>(AuthenticatorOptions::from_json(options));
}

}  // namespace quillbox::sim
