#pragma once
// The companion's entry run in-process against virtual keys, with standard input fed from a
// pipe, the way a script gives PINs and passwords.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/app.hpp"
#include "quillbox/platform/platform.hpp"
#include "sim/core/simulator.hpp"
#include "temp_folder.hpp"

namespace cli_secrets {

using namespace quillbox;
using test_support::TempFolder;

// Standard input replaced by a pipe holding `input` for the life of the object.
class StdinFeed {
  public:
    explicit StdinFeed(const std::string& input) : saved_(dup(STDIN_FILENO)) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("no pipe");
        // Test inputs are far below the pipe's capacity, so the write cannot block.
        if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            throw std::runtime_error("short write to the pipe");
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }
    ~StdinFeed() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

  private:
    int saved_;
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;

    nlohmann::json json() const { return nlohmann::json::parse(out); }
};

inline std::ostream& operator<<(std::ostream& stream, const Result& result) {
    return stream << "status " << result.status << "\n--- out:\n"
                  << result.out << "--- err:\n"
                  << result.err;
}

class CliSecretsTest : public ::testing::Test {
  protected:
    // Plugs a Quillbox 3 with these secrets app options.
    sim::VirtualKey& plug(nlohmann::json secrets = nlohmann::json::object()) {
        sim::KeyDescription description;
        description.secrets = std::move(secrets);
        return plug_key(std::move(description));
    }

    sim::VirtualKey& plug_key(sim::KeyDescription description) {
        auto& key = simulator_.add_key(std::move(description));
        if (!scoped_)
            scoped_ = std::make_unique<platform::ScopedPlatform>(simulator_.platform());
        return key;
    }

    // `quillbox ARGS` with `input` on standard input. Every run is kept, so that a test can check
    // that no secret ever reached an output.
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        StdinFeed feed(input);
        std::ostringstream out;
        std::ostringstream err;
        Result result;
        result.status = cli::run(args, out, err);
        result.out = out.str();
        result.err = err.str();
        runs_.push_back(result);
        return result;
    }

    // Runs and expects success.
    Result ok(const std::vector<std::string>& args, const std::string& input = "") {
        Result result = run(args, input);
        EXPECT_EQ(result.status, 0) << result;
        return result;
    }

    // Whether `text` appeared in any output of any run so far.
    bool printed(const std::string& text) const {
        for (const auto& result : runs_) {
            if (result.out.find(text) != std::string::npos ||
                result.err.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    void TearDown() override { scoped_.reset(); }

    sim::Simulator simulator_;

  private:
    std::unique_ptr<platform::ScopedPlatform> scoped_;
    std::vector<Result> runs_;
};

// Base32 of the RFC 4226 / RFC 6238 secret "12345678901234567890".
inline constexpr const char* RFC_SECRET_BASE32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The same as one line of standard input.
inline const std::string SECRET_LINE = std::string(RFC_SECRET_BASE32) + "\n";

}  // namespace cli_secrets
