// The command-line companion of the device library.
#include <cstdio>

int main() {
    std::fprintf(stderr, "quillbox: not built yet\n");
    return 1;
}
