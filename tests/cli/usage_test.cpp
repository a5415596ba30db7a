#include <gtest/gtest.h>

#include "cli/run_process.hpp"

namespace {

cli_test::Result quillbox(const std::vector<std::string>& args) {
    return cli_test::run_process(QUILLBOX_CLI, args);
}

TEST(CliUsage, HelpListsEveryCommand) {
    auto result = quillbox({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* command :
         {"list", "status", "reboot", "wink", "rng", "config list", "config get", "config set",
          "factory-reset [--app NAME]", "--json", "--path PATH"})
        EXPECT_NE(result.out.find(command), std::string::npos) << command;
    EXPECT_EQ(quillbox({"config", "set", "--help"})
                  .out.rfind("Usage: quillbox [--json] [--path PATH] config set", 0),
              0u);
}

TEST(CliUsage, MistakesInTheCommandLineExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Usage: quillbox"},
        {{"frobnicate"}, "quillbox: Unknown command frobnicate"},
        {{"config", "get"}, "quillbox: Missing KEY"},
        {{"config", "set", "a"}, "quillbox: Missing VALUE"},
        {{"wink", "now"}, "quillbox: Unexpected argument now"},
        {{"factory-reset", "--app"}, "quillbox: Missing value for --app"},
        {{"list", "--path"}, "quillbox: Missing value for --path"},
    };
    for (const auto& c : cases) {
        auto result = quillbox(c.args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

TEST(CliUsage, PrintsItsVersion) {
    auto result = quillbox({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("quillbox ", 0), 0u);
}

}  // namespace
