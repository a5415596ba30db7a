#include <gtest/gtest.h>

#include <sstream>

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
        {{"secrets"}, "quillbox: Missing command after secrets\nUsage: quillbox"},
        {{"fido2", "frob"}, "quillbox: Unknown command fido2 frob\nUsage: quillbox"},
    };
    for (const auto& c : cases) {
        auto result = quillbox(c.args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// Every command, and every group of commands, explains itself; no help line is wider than 100
// columns, however long a command's arguments are.
TEST(CliUsage, EveryCommandAndGroupAnswersHelpWithinOneHundredColumns) {
    const auto listing = quillbox({"--help"});
    std::vector<std::vector<std::string>> asked = {{"--help"}};
    for (const char* group : {"config", "fido2", "firmware", "secrets"})
        asked.push_back({group, "--help"});
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        // Commands stand two blanks in, their continuations further: "  secrets add NAME ...".
        if (line.rfind("  ", 0) != 0 || line[2] == ' ' || line[2] == '-')
            continue;
        std::istringstream words(line);
        std::vector<std::string> command;
        for (std::string word; words >> word && word.front() >= 'a' && word.front() <= 'z';)
            command.push_back(word);
        command.push_back("--help");
        asked.push_back(command);
    }
    ASSERT_GT(asked.size(), 25u);
    for (const auto& args : asked) {
        const auto result = quillbox(args);
        EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
        EXPECT_EQ(result.out.rfind("Usage: quillbox", 0), 0u) << args.front();
        std::istringstream text(result.out);
        for (std::string line; std::getline(text, line);)
            EXPECT_LE(line.size(), 100u) << line;
    }
    EXPECT_NE(quillbox({"secrets", "--help"}).out.find("  secrets verify-pin"), std::string::npos);
}

TEST(CliUsage, PrintsItsVersion) {
    auto result = quillbox({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("quillbox ", 0), 0u);
}

}  // namespace
