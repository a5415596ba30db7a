// Starts a program and measures how long it takes until it maps its first top-level window on
// the X display, waiting for the X server's MapNotify event (no polling). Then reads the
// program's resident memory, ends it and prints one line:
//   "<milliseconds> <resident KiB> <main thread's CPU milliseconds until the map>"
// The CPU time is what the program itself spent on its way to the window; unlike the wall time
// it hardly depends on what else the machine is doing.
//
//   startup_timer [--settle MS] PROGRAM [ARGUMENTS...]
//
// --settle: how long to wait after the map before the memory is read (default 500 ms), so that
// the work a program does right after its first paint is counted too.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

// Time the process's main thread has run on a CPU, from the scheduler's statistics.
double cpu_ms(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    stat >> ns;
    return ns < 0 ? -1 : ns / 1e6;
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "startup_timer: %s\n", what);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    int settle_ms = 500;
    if (argc > 2 && std::strcmp(argv[1], "--settle") == 0) {
        settle_ms = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc)
        fail("usage: startup_timer [--settle MS] PROGRAM [ARGUMENTS...]");

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0)
        fail("cannot connect to the X display");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(connection, xcb_change_window_attributes_checked(connection, screen->root,
                                                                       XCB_CW_EVENT_MASK, &mask));

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        fail("cannot fork");
    if (pid == 0) {
        execvp(argv[first], argv + first);
        std::perror("startup_timer: exec");
        _exit(127);
    }

    double mapped_ms = -1;
    double mapped_cpu_ms = -1;
    while (mapped_ms < 0) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
            xcb_wait_for_event(connection), &std::free);
        if (!event)
            fail("the X connection ended");
        if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY)
            continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        if (map->override_redirect != 0)
            continue;  // menus and tooltips, not a window
        mapped_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        mapped_cpu_ms = cpu_ms(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    const long rss = resident_kib(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    xcb_disconnect(connection);
    std::printf("%.1f %ld %.1f\n", mapped_ms, rss, mapped_cpu_ms);
    return 0;
}
