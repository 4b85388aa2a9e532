# Run by `cmake --install ... --component gimp`: copies vl-dren-gimp into a
# GIMP plug-in folder found now, at install time, so that the folder is that
# of whoever installs (HOME, XDG_CONFIG_HOME) rather than of whoever
# configured the tree. Takes plugin_binary and plugin_folder (empty: the
# installing user's own folder) from the install rule.
if(plugin_folder STREQUAL "")
    if(DEFINED ENV{XDG_CONFIG_HOME} AND NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
        set(profile "$ENV{XDG_CONFIG_HOME}/GIMP/2.10")
    else()
        set(profile "$ENV{HOME}/.config/GIMP/2.10")
    endif()
    set(plugin_folder "${profile}/plug-ins")
    # GIMP takes an existing profile folder for one it made, and then makes
    # none of its data folders and complains of them on every start. For a
    # user who never ran it, GIMP makes the profile first, started once
    # without a display or data.
    if("$ENV{DESTDIR}" STREQUAL "" AND NOT EXISTS "${profile}")
        find_program(gimp_console NAMES gimp-console-2.10 gimp-console)
        if(NOT gimp_console)
            message(FATAL_ERROR "GIMP 2.10 is not installed (no gimp-console-2.10): install it, then install the "
                                "plug-in")
        endif()
        message(STATUS "Making GIMP's profile: ${profile}")
        execute_process(COMMAND "${gimp_console}" -i -d -f -b "(gimp-quit 0)" RESULT_VARIABLE failed
                        OUTPUT_VARIABLE said ERROR_VARIABLE said TIMEOUT 120)
        if(failed OR NOT EXISTS "${profile}")
            message(FATAL_ERROR "GIMP did not make its profile ${profile} (${failed}): ${said}\nStart GIMP once, "
                                "then install the plug-in")
        endif()
    endif()
endif()
# GIMP finds a plug-in in a folder of its own name inside a plug-in folder.
file(INSTALL "${plugin_binary}" DESTINATION "$ENV{DESTDIR}${plugin_folder}/vl-dren-gimp" USE_SOURCE_PERMISSIONS)
