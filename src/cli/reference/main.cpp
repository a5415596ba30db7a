// Writes the companion's reference documents at build time, from the same command table and
// help texts the companion prints:
//   quillbox-reference man FILE     the manual page
//   quillbox-reference bash FILE    the bash completion
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "cli/reference/bash_completion.hpp"
#include "cli/reference/man_page.hpp"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "bash") != 0)) {
        std::fprintf(stderr, "usage: quillbox-reference man|bash FILE\n");
        return 2;
    }
    try {
        const bool man = std::strcmp(argv[1], "man") == 0;
        const std::string text = man ? quillbox::cli::reference::man_page()
                                     : quillbox::cli::reference::bash_completion();
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "quillbox-reference: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillbox-reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
