# The environment of every Wine process run for a build tree, sourced with
# build set to the tree: the tree's own prefix, Wine's diagnostics quiet, no
# Mono or Gecko installer, and nothing written into the user's home: no
# menus or file associations (winemenubuilder off), and the folders of the
# desktop's data Wine would write, the tree's own.
WINEPREFIX="$build/wineprefix"
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
XDG_CONFIG_HOME="$build/wine-desktop/config"
XDG_DATA_HOME="$build/wine-desktop/data"
XDG_CACHE_HOME="$build/wine-desktop/cache"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
