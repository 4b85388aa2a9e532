# Sourced by scripts/wasm-codecs.sh: the Debian source trees of the versions
# installed natively, fetched as scripts/codecs.sh fetches them (through a
# deb-src list made from the machine's own apt sources, in the shared cache)
# and unpacked with Debian's patches.
# codec_sources PACKAGE...: sets $sources ("name=version ...") and, for each,
# src_<name> to its tree; needs $cache.
codec_sources() {
    sources=""
    for package; do
        line=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$package" 2>/dev/null) || {
            echo "codecs: $package is not installed natively (sh scripts/setup.sh test)" >&2
            exit 1
        }
        sources="$sources $line"
    done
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
        eval "src_$(echo "$name" | tr -c 'a-z0-9\n' _)=\$tree"
    done
}
