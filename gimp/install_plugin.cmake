# Run by `cmake --install ... --component gimp`: copies vl-dren-gimp into a
# GIMP plug-in folder found now, at install time, so that the folder is that
# of whoever installs (HOME, XDG_CONFIG_HOME) rather than of whoever
# configured the tree. Takes plugin_binary and plugin_folder (empty: the
# installing user's own folder) from the install rule.
if(plugin_folder STREQUAL "")
    if(DEFINED ENV{XDG_CONFIG_HOME} AND NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
        set(plugin_folder "$ENV{XDG_CONFIG_HOME}/GIMP/2.10/plug-ins")
    else()
        set(plugin_folder "$ENV{HOME}/.config/GIMP/2.10/plug-ins")
    endif()
endif()
# GIMP finds a plug-in in a folder of its own name inside a plug-in folder.
file(INSTALL "${plugin_binary}" DESTINATION "$ENV{DESTDIR}${plugin_folder}/vl-dren-gimp" USE_SOURCE_PERMISSIONS)
