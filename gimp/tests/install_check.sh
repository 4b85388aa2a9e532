#!/bin/sh
# Installs the plug-in as a user who never ran GIMP would (a home of its own,
# found by the install rule when it runs), then starts GIMP in that home as
# the user next would: the plug-in must be in place and GIMP start without an
# error (a plug-in folder made before GIMP's profile makes GIMP skip making
# it, and complain of its missing folders on every start).
# Usage: install_check.sh STAGE CMAKE BUILD_DIR
set -u
stage=$1 cmake=$2 build=$3
rm -rf "$stage"
home=$stage/home
mkdir -p "$home"
env -u XDG_CONFIG_HOME HOME="$home" "$cmake" --install "$build" --component gimp || { echo "FAIL: the install"; exit 1; }
[ -x "$home/.config/GIMP/2.10/plug-ins/vl-dren-gimp/vl-dren-gimp" ] || { echo "FAIL: the plug-in is not in place"; exit 1; }
said=$(env -u XDG_CONFIG_HOME -u GIMP2_DIRECTORY HOME="$home" gimp-console-2.10 -i -b "(gimp-quit 0)" 2>&1)
[ -z "$said" ] || { echo "FAIL: GIMP's start after the install said:"; echo "$said"; exit 1; }
echo "installed, and GIMP started without a word"
