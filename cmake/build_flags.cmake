# The warnings and the sanitizers are given to the project's own targets one
# by one rather than to whole directories, so that code built here from
# elsewhere (GoogleTest's sources in the Windows tree) keeps its own flags, and
# a target that runs under another sanitizer says so with its VL_DREN_SANITIZER
# property instead of undoing what a directory gave it.
define_property(TARGET PROPERTY VL_DREN_SANITIZER BRIEF_DOCS "The sanitizer of a target in the sanitizer tree"
                FULL_DOCS "address (AddressSanitizer with UndefinedBehaviorSanitizer, the default) or thread")

set(vl_dren_warning_flags -Wall -Wextra)
if(VL_DREN_WERROR)
    list(APPEND vl_dren_warning_flags -Werror)
endif()
# Any report aborts the program, so a test that trips one fails.
set(vl_dren_address_sanitizer -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(vl_dren_address_sanitizer_link -fsanitize=address,undefined)
set(vl_dren_thread_sanitizer -fsanitize=thread -fno-omit-frame-pointer)
set(vl_dren_thread_sanitizer_link -fsanitize=thread)

# Gives the flags to every target built from a source directory of this
# project at or below DIRECTORY.
function(vl_dren_give_build_flags directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        target_compile_options(${target} PRIVATE ${vl_dren_warning_flags})
        if(VL_DREN_SANITIZE)
            get_target_property(sanitizer ${target} VL_DREN_SANITIZER)
            if(NOT sanitizer)
                set(sanitizer address)
            endif()
            target_compile_options(${target} PRIVATE ${vl_dren_${sanitizer}_sanitizer})
            target_link_options(${target} PRIVATE ${vl_dren_${sanitizer}_sanitizer_link})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subdirectory} NORMALIZE ours)
        if(ours)
            vl_dren_give_build_flags(${subdirectory})
        endif()
    endforeach()
endfunction()
