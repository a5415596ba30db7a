# What keeps a build from nothing short on two cores, where compiling and linking about a hundred
# programs against the library is most of the test command's time.
#
# - RelWithDebInfo keeps line tables only (-g1): backtraces, sanitizer reports and profiles still
#   name files and lines, objects shrink to a fraction and compile about a third faster. Configure
#   with -DQUILLBOX_FULL_DEBUG_INFO=ON (or use Debug) to step through variables in a debugger.
# - mold, or else lld, links when installed.
# - quillbox_precompile() gives a library the standard and formatting headers that most of its
#   sources include, parsed once.
# - The compiler cache (when installed) is told that precompiled headers are safe to cache.
option(QUILLBOX_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds" OFF)
if(NOT QUILLBOX_FULL_DEBUG_INFO)
  # A later -gN wins over the -g of the configuration's flags.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

find_program(QUILLBOX_MOLD ld.mold)
find_program(QUILLBOX_LLD ld.lld)
if(QUILLBOX_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(QUILLBOX_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
               ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# Precompiles the standard headers most sources of `target` include, and any further headers given
# (for example <nlohmann/json.hpp> or Qt's widget headers).
function(quillbox_precompile target)
  target_precompile_headers(${target} PRIVATE
    <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <string>
    <string_view> <vector> <fmt/format.h> ${ARGN})
endfunction()

# Test programs build with -O1 in optimised configurations: they are compiled far more often
# than they run long, and the code under test keeps the project's own optimisation.
macro(quillbox_test_optimisation)
  add_compile_options($<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endmacro()
