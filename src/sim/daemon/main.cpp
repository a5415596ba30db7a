// The simulator daemon: serves virtual keys over a Unix socket.
#include <cstdio>

int main() {
    std::fprintf(stderr, "quillbox-sim: not built yet\n");
    return 1;
}
