# Every target of the project builds with these warnings and, on request, with the sanitizers.
add_library(quillbox_warnings INTERFACE)
target_compile_options(quillbox_warnings INTERFACE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
  $<IF:$<CXX_COMPILER_ID:GNU>,-Wshadow=local,-Wshadow-uncaptured-local>)

if(QUILLBOX_SANITIZE STREQUAL "thread")
  # ThreadSanitizer cannot share a build with AddressSanitizer; it gets a build folder of its own.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QUILLBOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzzing builds instrument every object for coverage; only the fuzz targets link libFuzzer.
if(QUILLBOX_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
