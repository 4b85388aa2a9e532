# Writes the notices of the third-party code linked into programs built for
# another system (the Windows programs, the WebAssembly module): every object
# file and archive member their link maps name from outside this project,
# grouped by the Debian package that installed it, with that package's
# copyright file (the licences, as Debian records them). The codec archives
# scripts/codecs.sh and scripts/wasm-codecs.sh cross-built name their Debian
# source package and its copyright file beside them, in notices/.
# Usage: cmake -DMAPS=a.map;b.map -DOUTPUT=FILE [-DPROGRAMS=NAMES -DSYSTEM=NAME
#        -DLINE_ENDS=LF] -P third_party_notices.cmake
if(NOT DEFINED PROGRAMS)
    set(PROGRAMS "vl-dren.exe and VL_DREN.dll")
    set(SYSTEM Windows)
endif()
set(files "")
foreach(map IN LISTS MAPS)
    # GNU ld's map: "LOAD /path/crt2.o" for an object, "/path/libx.a(member.o)"
    # for an archive member the link took. lld's: a line of addresses and
    # sizes, then "/path/crt1.o:(symbol)" or "/path/libx.a(member.o):(symbol)".
    file(STRINGS ${map} lines REGEX "^(LOAD |[ 0-9a-f-]+ )?/[^ (:]+\\.(o|obj|a)($|\\(| |:)")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^(LOAD |[ 0-9a-f-]+ )?(/[^ (:]+)(\\(|:)?" matched "${line}")
        set(file ${CMAKE_MATCH_2})
        if(NOT CMAKE_MATCH_1 AND NOT CMAKE_MATCH_3)
            continue()  # an archive searched, of which nothing was taken
        endif()
        get_filename_component(file ${file} REALPATH)
        list(APPEND files ${file})
    endforeach()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

set(packages "")
foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    get_filename_component(notices ${file} DIRECTORY)
    set(notices ${notices}/../notices)
    if(EXISTS ${notices}/${name})
        file(STRINGS ${notices}/${name} owner)
        string(REPLACE " " ";" owner "${owner}")
        list(GET owner 0 package)
        list(GET owner 1 version_of_${package})
        set(copyright_of_${package} ${notices}/${package}.copyright)
    else()
        execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
        if(failed OR NOT owner MATCHES "^([^:,]+)")
            message(FATAL_ERROR "no installed package holds ${file}, linked into ${PROGRAMS}: its licence is "
                                "unknown")
        endif()
        set(package ${CMAKE_MATCH_1})
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version_of_${package})
        set(copyright_of_${package} /usr/share/doc/${package}/copyright)
    endif()
    list(APPEND packages ${package})
    list(APPEND files_of_${package} ${name})
endforeach()
list(REMOVE_DUPLICATES packages)

set(text "Third-party code in ${PROGRAMS}\n\n")
string(APPEND text "The compiler linked the following code into ${PROGRAMS}. Each part is listed with the package it "
                   "came from and that package's copyright file, which gives its licences; the codec "
                   "libraries were built for ${SYSTEM} from the Debian source package named.\n")
foreach(package IN LISTS packages)
    set(version ${version_of_${package}})
    set(copyright ${copyright_of_${package}})
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${package} has no ${copyright}")
    endif()
    file(READ ${copyright} licence)
    file(SHA256 ${copyright} digest)
    if(DEFINED given_by_${digest})
        set(licence "Its copyright file is that of ${given_by_${digest}}, above.\n")
    else()
        set(given_by_${digest} ${package})
    endif()
    list(JOIN files_of_${package} ", " names)
    string(APPEND text "\n\n======== ${package} ${version} ========\nLinked from it: ${names}\n\n${licence}")
endforeach()
# With Windows' line ends, as its own editors show them, unless told otherwise.
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT LINE_ENDS STREQUAL "LF")
    string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE ${OUTPUT} "${text}")
