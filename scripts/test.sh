#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   QUILLBOX_SANITIZE=1 scripts/test.sh        builds and tests with AddressSanitizer and UBSan
#   QUILLBOX_SANITIZE=thread scripts/test.sh   builds the tests that run several threads (device
#                                              manager, workers, hot-plug, window, release check,
#                                              passkeys, imports, simulator daemon) with
#                                              ThreadSanitizer and runs them
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
build_targets=()
test_filter=()
ctest_jobs=$(nproc)
if [ "${QUILLBOX_SANITIZE:-0}" = "thread" ]; then
  build_dir=build-tsan
  cmake_args+=(-DQUILLBOX_SANITIZE=thread -DQUILLBOX_BUILD_BENCHMARKS=OFF)
  build_targets=(quillbox-sim quillbox-cli test_sim test_secrets_daemon
                 app_device_manager_test app_worker_test app_hotplug_test app_gui_test
                 app_ui_test app_overview_test app_status_area_test app_sim_test
                 app_welcome_test app_secrets_jobs_test app_secrets_window_test
                 app_secrets_link_import_test app_settings_passkeys_test)
  # The Qt test programs above (the welcome page's release check, the Passwords tab's jobs, link
  # imports and picture scans, the passkeys) and the GoogleTest suites of test_sim and
  # test_secrets_daemon.
  test_filter=(-R '^(app_(device_manager|worker|hotplug|gui|ui|overview|status_area|sim|welcome)_test|app_secrets_(jobs|window|link_import)_test|app_settings_passkeys_test|(DaemonBinary|DaemonUnderAMemoryLimit|HostileDaemon|HostileClient|Scenario|SimulatorSocket|TouchSensor|VerboseDaemon|Admin|Ctaphid|DaemonTest|Faults|Lifecycle|SocketBackend)\.)')
  # One test at a time: under ThreadSanitizer every program runs several times slower, and the
  # window tests' waits are meant for one window at a time.
  ctest_jobs=1
  # Races inside third-party libraries only; see the file for each reason.
  export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1 halt_on_error=0 exitcode=66 ${TSAN_OPTIONS:-}"
elif [ "${QUILLBOX_SANITIZE:-0}" = "1" ]; then
  build_dir=build-asan
  cmake_args+=(-DQUILLBOX_SANITIZE=ON -DQUILLBOX_BUILD_BENCHMARKS=OFF)
fi

cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)" ${build_targets[@]:+--target "${build_targets[@]}"}

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$ctest_jobs" --timeout 300 ${test_filter[@]:+"${test_filter[@]}"}
