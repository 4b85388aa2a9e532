#!/bin/sh
# Cross-builds, as static libraries for 64-bit Windows, the codec libraries the
# native vl-dren uses, from Debian's own source packages of the versions
# installed natively, so that both programs run the same code. Each recipe
# (this file, the toolchain file and the versions) is built once into
# ${XDG_CACHE_HOME:-~/.cache}/vl-dren/codecs/<hash>; the last line printed is
# that prefix, which the Windows tree's picture/CMakeLists.txt searches.
# Usage: codecs.sh [--prefix]   (--prefix: print the prefix, build nothing)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${VL_DREN_CODEC_JOBS:-6}

# The native binary package whose source each library is built from, in
# build order (a library after those it links).
packages="libdeflate0 libzstd1 liblzma5 libjpeg62-turbo libpng16-16 libwebp7 libtiff6 libgif7
  libbrotli1 libhwy1 liblcms2-2 libjxl0.7 libde265-0 libx265-199 libaom3 libdav1d6 libheif1"

. "$root/scripts/codec-sources.sh"
codec_cache "" "${1:-}" "$0" "$root/scripts/codec-sources.sh" "$toolchain"

# Fixed flags, Debian's optimisation, no paths of this machine in the objects.
export SOURCE_DATE_EPOCH=1672531200
work=$prefix.work
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work"
cd "$work"
flags="-O2 -ffile-prefix-map=$cache=. -ffile-prefix-map=$root=."
export CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-static"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig PKG_CONFIG_PATH=""
host=x86_64-w64-mingw32
cc="$host-gcc-posix"
cat >"$work/toolchain.cmake" <<EOF
include($toolchain)
list(APPEND CMAKE_FIND_ROOT_PATH $prefix)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
EOF

# nasm names its source in each object as it was given: given relative to the
# build folder, the objects do not depend on where the cache lies; and it
# dates each object unless told not to.
cat >"$work/nasm" <<'EOF'
#!/bin/sh
for argument; do
    shift
    case $argument in /*.asm) argument=$(realpath --relative-to=. "$argument") ;; esac
    set -- "$@" "$argument"
done
exec nasm --reproducible "$@"
EOF
chmod +x "$work/nasm"

# cmake_build NAME SOURCE-DIR OPTION...
cmake_build() {
    name=$1 dir=$2
    shift 2
    [ ! -f "$work/$name.done" ] || return 0
    echo "codecs: $name" >&2
    cmake -S "$dir" -B "$work/$name" -G Ninja -Wno-dev --log-level=ERROR -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DCMAKE_BUILD_TYPE=None -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >/dev/null
    cmake --build "$work/$name" -j "$jobs" >/dev/null
    cmake --install "$work/$name" >/dev/null
    own "$dir"
    touch "$work/$name.done"
}

# c_build NAME SOURCE-DIR HEADER... -- FILE...: libraries with only a Makefile.
c_build() {
    name=$1 dir=$2
    shift 2
    [ ! -f "$work/$name.done" ] || return 0
    echo "codecs: $name" >&2
    mkdir -p "$work/$name"
    while [ "$1" != -- ]; do
        cp "$dir/$1" "$prefix/include/"
        shift
    done
    shift
    printf '%s\n' "$@" | (cd "$dir" && xargs -P "$jobs" -I@ sh -c \
        "$cc $CFLAGS -I. -I'$prefix/include' -c @ -o '$work/$name/'\$(echo @ | tr / _).o")
    rm -f "$prefix/lib/lib$name.a"
    $host-ar rcD "$prefix/lib/lib$name.a" "$work/$name"/*.o
    own "$dir"
    touch "$work/$name.done"
}

c_build deflate "$src_libdeflate" libdeflate.h -- lib/adler32.c lib/crc32.c lib/deflate_compress.c lib/deflate_decompress.c \
    lib/gzip_compress.c lib/gzip_decompress.c lib/utils.c lib/zlib_compress.c lib/zlib_decompress.c lib/x86/cpu_features.c
printf 'prefix=%s\nName: libdeflate\nDescription: libdeflate\nVersion: 1\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' \
    "$prefix" >"$prefix/lib/pkgconfig/libdeflate.pc"
cmake_build zstd "$src_libzstd/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_MULTITHREAD_SUPPORT=ON
cmake_build lzma "$src_xz_utils" -DENABLE_NLS=OFF -DCREATE_XZ_SYMLINKS=OFF -DCREATE_LZMA_SYMLINKS=OFF
cmake_build jpeg "$src_libjpeg_turbo" -DWITH_SIMD=ON -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DCMAKE_ASM_NASM_COMPILER="$work/nasm"
cmake_build png "$src_libpng1_6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_ROOT=/usr/$host
cmake_build webp "$src_libwebp" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
# Left out of libtiff: JBIG and LERC, which no picture of ours uses.
cmake_build tiff "$src_tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djbig=OFF -Dlerc=OFF -Dlibdeflate=ON -Dzlib=ON -Djpeg=ON -Dlzma=ON -Dzstd=ON -Dwebp=ON -Dold-jpeg=ON
c_build gif "$src_giflib" gif_lib.h -- dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
    openbsd-reallocarray.c quantize.c
cmake_build brotli "$src_brotli" -DBROTLI_DISABLE_TESTS=ON
cmake_build hwy "$src_highway" -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_TESTS=OFF \
    -DHWY_ENABLE_INSTALL=ON
c_build lcms2 "$src_lcms2" include/lcms2.h include/lcms2_plugin.h -- $(cd "$src_lcms2" && ls src/*.c)
printf 'prefix=%s\nName: lcms2\nDescription: lcms2\nVersion: 2.14\nLibs: -L${prefix}/lib -llcms2\nCflags: -I${prefix}/include\n' \
    "$prefix" >"$prefix/lib/pkgconfig/lcms2.pc"
cmake_build jxl "$src_jpeg_xl" -DJPEGXL_STATIC=OFF -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF \
    -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_DEVTOOLS=OFF -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_OPENEXR=OFF \
    -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_BUNDLE_SKCMS=OFF \
    -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_VIEWERS=OFF -DJPEGXL_ENABLE_TCMALLOC=OFF \
    -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON \
    -DJPEGXL_ENABLE_TRANSCODE_JPEG=ON -DCMAKE_CXX_FLAGS="$flags -DJXL_DEBUG_WARNING -DJXL_DEBUG_ON_ERROR"
cmake_build de265 "$src_libde265" -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
# x265 in 8 bits, the depth vl-dren writes; without Windows' processor-group
# affinity, which Wine refuses with a line on standard error for every
# thread (the native x265's NUMA affinity changes no byte either).
cmake_build x265 "$src_x265/source" -DENABLE_SHARED=OFF -DENABLE_CLI=OFF -DENABLE_ASSEMBLY=ON -DENABLE_PIC=ON \
    -DWINXP_SUPPORT=ON -DNASM_EXECUTABLE="$work/nasm"
# The AV1 encoder only: the native libheif decodes AV1 with dav1d.
cmake_build aom "$src_aom" -DENABLE_TESTS=OFF -DENABLE_EXAMPLES=OFF -DENABLE_TOOLS=OFF -DENABLE_DOCS=OFF \
    -DCONFIG_AV1_DECODER=0 -DCONFIG_LIBYUV=1 -DCONFIG_MULTITHREAD=1 -DFORCE_HIGHBITDEPTH_DECODING=0 \
    -DAOM_TARGET_CPU=x86_64 -DAS_EXECUTABLE="$work/nasm"
if [ ! -f "$work/dav1d.done" ]; then
echo "codecs: dav1d" >&2
cat >"$work/meson-cross.txt" <<EOF
[binaries]
c = '$cc'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
nasm = '$work/nasm'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
meson setup "$work/dav1d" "$src_dav1d" --cross-file "$work/meson-cross.txt" --prefix "$prefix" --libdir lib \
    --buildtype release --default-library static -Denable_tools=false -Denable_tests=false -Denable_examples=false \
    -Dbitdepths=8,16 >/dev/null
ninja -C "$work/dav1d" -j "$jobs" >/dev/null
meson install -C "$work/dav1d" >/dev/null
own "$src_dav1d"
touch "$work/dav1d.done"
fi
cmake_build heif "$src_libheif" -DWITH_EXAMPLES=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_AOM_DECODER=OFF \
    -DWITH_AOM_ENCODER=ON -DWITH_DAV1D=ON -DWITH_LIBDE265=ON -DWITH_X265=ON -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF \
    -DWITH_JPEG_DECODER=OFF -DWITH_JPEG_ENCODER=OFF -DWITH_KVAZAAR=OFF -DWITH_FFMPEG_DECODER=OFF \
    -DWITH_OpenJPEG_DECODER=OFF -DWITH_OpenJPEG_ENCODER=OFF -DWITH_UNCOMPRESSED_CODEC=OFF \
    -DWITH_DEFLATE_HEADER_COMPRESSION=ON -DWITH_GDK_PIXBUF=OFF -DWITH_AOM_DECODER_PLUGIN=OFF \
    -DWITH_AOM_ENCODER_PLUGIN=OFF -DWITH_DAV1D_PLUGIN=OFF -DWITH_LIBDE265_PLUGIN=OFF -DWITH_X265_PLUGIN=OFF

# The versions, for the notices and for whoever asks what was built.
printf '%s\n' $sources >"$prefix/sources"
rm -rf "$work"
touch "$prefix/done"
echo "$prefix"
