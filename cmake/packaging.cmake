# The packages a user installs as usual, made by cpack from a built tree. The
# native tree gives one Debian package per part, so that a machine that wants
# the command line takes no GIMP: vl-dren (the program and its manual page),
# libvl-dren1 and libvl-dren-dev (the shared library; what a build against it
# needs), gimp-plugin-vl-dren (in GIMP's plug-in folder for every user). The
# Windows tree gives a .zip: vl-dren.exe with VL_DREN.dll beside it, a
# README.txt, the licence and the notices of the third-party code linked in.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_NAME vl-dren)
set(copyright_holder "The VL_DREN developers")
set(CPACK_PACKAGE_VENDOR "${copyright_holder}")
# The project has no mail host of its own: a reserved name that never
# resolves, for whoever packages it to replace.
set(VL_DREN_PACKAGE_CONTACT "${copyright_holder} <vl-dren@vl-dren.invalid>" CACHE STRING
    "The Maintainer of the Debian packages and their changelogs")
set(CPACK_PACKAGE_CONTACT "${VL_DREN_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)

# The formats' names as users see them, from the one table that names them.
file(READ ${PROJECT_SOURCE_DIR}/picture/signatures.h signatures)
string(REGEX MATCHALL "\n *FORMAT\\([A-Za-z]+, \"[^\"]+\"" format_lines "${signatures}")
set(format_names "")
foreach(line IN LISTS format_lines)
    string(REGEX MATCH "\"([^\"]+)\"" matched "${line}")
    list(APPEND format_names "${CMAKE_MATCH_1}")
endforeach()
list(POP_BACK format_names last_format)
list(JOIN format_names ", " formats_text)
string(APPEND formats_text " and ${last_format}")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
    include(CPack)
    return()
endif()

# A Debian description: the synopsis, then paragraphs wrapped within 72
# columns (cpack puts the leading space and the " ." lines).
function(debian_description variable synopsis)
    set(text "${synopsis}")
    foreach(paragraph IN LISTS ARGN)
        string(APPEND text "\n")
        string(REPLACE " " ";" words "${paragraph}")
        set(line "")
        foreach(word IN LISTS words)
            string(LENGTH "${line} ${word}" length)
            if(line STREQUAL "")
                set(line "${word}")
            elseif(length GREATER 72)
                string(APPEND text "\n${line}")
                set(line "${word}")
            else()
                string(APPEND line " ${word}")
            endif()
        endforeach()
        string(APPEND text "\n${line}")
    endforeach()
    string(REGEX REPLACE "^([^\n]*)\n\n" "\\1\n" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(scatter_sentence "vl-dren copies every pixel's colour onto a random pixel within a small window around it, walking \
the picture from its top row down.")
set(packages program library development)
set(program_package vl-dren)
set(program_section graphics)
debian_description(program_description "scatter the pixels of a picture within a small window"
    "${scatter_sentence} It reads and writes ${formats_text} files, recognised by their content, keeping grey, \
alpha, palettes, 16-bit samples, animations and metadata where the output format holds them, one picture or a \
batch at a time."
    "This package holds the command-line program vl-dren and its manual page.")
set(library_package libvl-dren${PROJECT_VERSION_MAJOR})
set(library_section libs)
debian_description(library_description "scatter the pixels of a picture (shared library)"
    "${scatter_sentence} libvl_dren is that pass behind a C interface, for pixels of 1 to 8 bytes in rows of any \
order, on one thread or several, with the same result."
    "This package holds the shared library.")
# The dynamic linker's cache is brought up to date once per dpkg run.
file(WRITE ${packaging_dir}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${packaging_dir}/triggers)
set(development_package libvl-dren-dev)
set(development_section libdevel)
set(development_depends "${library_package} (= ${PROJECT_VERSION})")
debian_description(development_description "scatter the pixels of a picture (development files)"
    "${scatter_sentence} libvl_dren is that pass behind a C interface."
    "This package holds its header, the static library, the CMake package (vl_dren::vl_dren) and the pkg-config \
file (vl_dren.pc).")
if(TARGET vl-dren-gimp)
    list(APPEND packages gimp_system)
    set(gimp_system_package gimp-plugin-vl-dren)
    set(gimp_system_section graphics)
    set(CPACK_DEBIAN_GIMP_SYSTEM_PACKAGE_ENHANCES gimp)
    debian_description(gimp_system_description "scatter the pixels of a picture in GIMP 2.10"
        "${scatter_sentence} This package adds it to GIMP 2.10 as Filters > Noise > Vrel Scatter, for every user \
of the machine, on RGB and grey layers with or without alpha, within the selection.")
endif()

# The Depends of vl-dren and of libvl_dren, which reads pictures through the
# same code: found from the libraries they link, and the packages of those
# opened only for their formats (picture/CMakeLists.txt).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(DPKG_QUERY dpkg-query)
set(opened_packages "")
foreach(file IN LISTS codec_library_files)
    if(DPKG_QUERY)
        execute_process(COMMAND ${DPKG_QUERY} -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
    endif()
    if(NOT DPKG_QUERY OR failed OR NOT owner MATCHES "^([^:,]+)")
        message(WARNING "no installed package holds ${file}: the .deb will not depend on it")
        continue()
    endif()
    list(APPEND opened_packages ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES opened_packages)
string(REPLACE ";" ", " program_depends "${opened_packages}")
set(library_depends "${program_depends}")

# Every package's /usr/share/doc/<package>: the licence as a machine-readable
# copyright file, and a changelog in Debian's form (a native package's
# changelog.gz), compressed as Debian does (gzip -9n, no name or time).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" copyright_line "${copyright_line}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "^.*\n\n(Permission )" "\\1" licence_text "${licence_text}")
string(STRIP "${licence_text}" licence_text)
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${packaging_dir}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: VL_DREN\n"
     "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n\n"
     "Files: *\nCopyright: ${copyright_line}\nLicense: MIT\n ${licence_text}\n")
# The time of the release: SOURCE_DATE_EPOCH where a reproducible build gives one.
string(TIMESTAMP release_time "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_program(GZIP gzip REQUIRED)
include(GNUInstallDirs)
foreach(component IN LISTS packages)
    set(package ${${component}_package})
    file(WRITE ${packaging_dir}/${package}/changelog
         "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
         "  * Release ${PROJECT_VERSION}.\n\n"
         " -- ${CPACK_PACKAGE_CONTACT}  ${release_time}\n")
    execute_process(COMMAND ${GZIP} -9nf ${packaging_dir}/${package}/changelog COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${packaging_dir}/copyright ${packaging_dir}/${package}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)

    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${${component}_section})
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${${component}_description}")
    if(DEFINED ${component}_depends)
        set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${${component}_depends}")
    endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${packages})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
include(CPack)
