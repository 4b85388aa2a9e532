# The Windows tree's .zip (included by packaging.cmake): vl-dren.exe and
# VL_DREN.dll in bin/ (cli/CMakeLists.txt), and beside bin/ a README.txt for
# Windows users, the licence and the notices of the third-party code that
# the link put into the two programs, found from their link maps.
set(shipped_programs vl-dren VL_DREN)
set(link_maps "")
foreach(target IN LISTS shipped_programs)
    set(map ${packaging_dir}/${target}.map)
    target_link_options(${target} PRIVATE -Wl,-Map=${map})
    list(APPEND link_maps ${map})
endforeach()
set(notices ${packaging_dir}/THIRD-PARTY-NOTICES.txt)
add_custom_command(OUTPUT ${notices}
                   COMMAND ${CMAKE_COMMAND} "-DMAPS=${link_maps}" -DOUTPUT=${notices}
                           -P ${CMAKE_CURRENT_LIST_DIR}/third_party_notices.cmake
                   DEPENDS ${shipped_programs} ${CMAKE_CURRENT_LIST_DIR}/third_party_notices.cmake
                   COMMENT "Writing the notices of the code linked into vl-dren.exe and VL_DREN.dll" VERBATIM)
add_custom_target(third_party_notices ALL DEPENDS ${notices})
# Text files as Windows' own editors show them.
configure_file(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${packaging_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${packaging_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${packaging_dir}/README.txt ${packaging_dir}/LICENSE.txt ${notices} DESTINATION . COMPONENT program)
