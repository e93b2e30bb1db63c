# Per-target compile settings shared by every target of the project.
add_library(velloway_options INTERFACE)
target_compile_options(velloway_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(VELLOWAY_WERROR)
    target_compile_options(velloway_options INTERFACE -Werror)
endif()
if(VELLOWAY_SANITIZE)
    target_compile_options(velloway_options INTERFACE -fsanitize=address,undefined
                                                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(velloway_options INTERFACE -fsanitize=address,undefined)
endif()
if(VELLOWAY_FUZZ)
    target_compile_options(velloway_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
