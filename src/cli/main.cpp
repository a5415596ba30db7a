// The command-line companion of the device library: quillbox [OPTIONS] COMMAND [ARGUMENTS].
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return quillbox::cli::run(args, std::cout, std::cerr);
}
