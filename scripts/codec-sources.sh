# Sourced by scripts/codecs.sh and scripts/wasm-codecs.sh: the Debian source
# trees of the versions installed natively, fetched through a deb-src list
# made from the machine's own apt sources (kept in the shared cache with its
# own package lists) and unpacked with Debian's patches.

# codec_versions PACKAGE...: sets $sources ("name=version ...") to the source
# package and version of each installed binary package.
codec_versions() {
    sources=""
    for package; do
        line=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$package" 2>/dev/null) || {
            echo "codecs: $package is not installed natively (sh scripts/setup.sh test)" >&2
            exit 1
        }
        sources="$sources $line"
    done
}

# codec_sources: fetches each of $sources once and sets src_<name> to its
# tree, whose debian/vl-dren-source names it; needs $cache.
codec_sources() {
    apt=$cache/apt
    mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/lists/partial" "$cache/src"
    if [ -d /etc/apt/sources.list.d ] && ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/*.sources >"$apt/etc/sources.list.d/source.sources"
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/etc/sources.list.d/source.list"
    fi
    apt_options="-o Dir::Etc=$apt/etc -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$apt/etc/sources.list.d
      -o Dir::State::Lists=$apt/lists -o Dir::Etc::Trusted=/etc/apt/trusted.gpg -o Dir::Etc::TrustedParts=/etc/apt/trusted.gpg.d
      -o Debug::NoLocking=1 -o APT::Sandbox::User=$(id -un)"
    fetched=""
    for source in $sources; do
        name=${source%%=*}
        version=${source#*=}
        upstream=${version#*:}
        upstream=${upstream%-*}
        tree=$cache/src/$name-$upstream-${version##*-}
        if [ ! -d "$tree" ]; then
            if [ -z "$fetched" ]; then
                # shellcheck disable=SC2086
                apt-get $apt_options -qq update >&2
                fetched=yes
            fi
            # shellcheck disable=SC2086
            (cd "$cache/src" && apt-get $apt_options -qq source --download-only "$source" >/dev/null 2>&1) || {
                echo "codecs: the archive has no source $source; install the native package at the archive's revision" >&2
                exit 1
            }
            dsc=$(ls "$cache/src/${name}_${upstream}"-*.dsc | grep -F "_${version#*:}.dsc")
            rm -rf "$tree.part"
            dpkg-source -x -q "$dsc" "$tree.part" >/dev/null
            mv "$tree.part" "$tree"
        fi
        echo "$name $version" >"$tree/debian/vl-dren-source"
        eval "src_$(echo "$name" | tr -c 'a-z0-9\n' _)=\$tree"
    done
}

# own TREE: names TREE's source package, with its copyright file, as the
# source of every archive in $prefix/lib not yet named, for the notices the
# programs built on them carry (cmake/third_party_notices.cmake).
own() {
    tree=$1
    while [ ! -f "$tree/debian/vl-dren-source" ]; do tree=${tree%/*}; done
    mkdir -p "$prefix/notices"
    read -r source version <"$tree/debian/vl-dren-source"
    cp "$tree/debian/copyright" "$prefix/notices/$source.copyright"
    for archive in "$prefix"/lib/*.a; do
        owner=$prefix/notices/${archive##*/}
        [ -f "$owner" ] || echo "$source $version" >"$owner"
    done
}

# codec_cache KIND ARGUMENT RECIPE-FILE...: sets $cache and $prefix, the
# folder this recipe (its files and the versions of $packages) is built
# into, named KIND and a hash. Prints it and exits when it is built, or when
# ARGUMENT is --prefix (then nothing is built); otherwise waits out any
# other build of it (two trees configured at once: the second then finds it
# done) and fetches the sources.
codec_cache() {
    kind=$1 argument=$2
    shift 2
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/vl-dren/codecs
    # shellcheck disable=SC2086
    codec_versions $packages
    recipe=$(cat "$@" | sha256sum | cut -c1-12)
    prefix=$cache/$kind$(printf '%s %s\n' "$recipe" "$sources" | sha256sum | cut -c1-16)
    if [ "$argument" = --prefix ] || [ -f "$prefix/done" ]; then
        echo "$prefix"
        exit 0
    fi
    mkdir -p "$cache"
    exec 9>"$prefix.lock"
    flock 9
    if [ -f "$prefix/done" ]; then
        echo "$prefix"
        exit 0
    fi
    codec_sources
}
