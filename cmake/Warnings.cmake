# Every target of the project builds with these warnings and, on request, with the sanitizers.
add_library(quillbox_warnings INTERFACE)
target_compile_options(quillbox_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)

if(QUILLBOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
