// The command-line companion of the device library: quillbox [OPTIONS] COMMAND [ARGUMENTS].
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "quillbox/process_guard.hpp"

int main(int argc, char** argv) {
    // PINs, passwords and OTP secrets pass through this process: a crash writes no core file.
    try {
        quillbox::disable_core_dumps();
    } catch (const std::exception& e) {
        std::cerr << "quillbox: " << e.what() << "\n";
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    return quillbox::cli::run(args, std::cout, std::cerr);
}
