# The packages a user installs as usual, made by cpack from a built tree: a
# .deb of the native tools (vl-dren with its manual page, the library with its
# CMake and pkg-config files, the GIMP plug-in for every user) and, in the
# Windows tree, a .zip with VL_DREN.dll beside vl-dren.exe.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_NAME vl-dren)
set(CPACK_PACKAGE_VENDOR "vl-dren developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Scatter the pixels of a picture within a small window around each")
set(CPACK_PACKAGE_CONTACT "vl-dren developers <vl-dren@localhost>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Scatter the pixels of a picture within a small window around each\n"
        " vl-dren copies every pixel's colour onto a random pixel within a small\n"
        " window around it, for BMP, PNG, JPEG, TIFF and WebP files. The package\n"
        " holds the command-line program, libvl_dren (shared and static, with its\n"
        " CMake package and pkg-config file) and, where it was built, the GIMP 2.10\n"
        " plug-in for every user.")
    # Depends: found from the libraries the programs link, and the packages
    # of those vl-dren opens only for their formats (picture/CMakeLists.txt).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    find_program(DPKG_QUERY dpkg-query)
    set(opened_packages "")
    foreach(file IN LISTS codec_library_files)
        if(DPKG_QUERY)
            execute_process(COMMAND ${DPKG_QUERY} -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                            ERROR_QUIET)
        endif()
        if(NOT DPKG_QUERY OR failed OR NOT owner MATCHES "^([^:,]+)")
            message(WARNING "no installed package holds ${file}: the .deb will not depend on it")
            continue()
        endif()
        list(APPEND opened_packages ${CMAKE_MATCH_1})
    endforeach()
    list(REMOVE_DUPLICATES opened_packages)
    string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${opened_packages}")
    # One package of the ordinary install and the GIMP plug-in's rule for
    # every user, which a plain install leaves out.
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
    if(TARGET vl-dren-gimp)
        list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};gimp_system;/")
    endif()
endif()
include(CPack)
