#!/bin/sh
# Builds, as static wasm32-wasi libraries for the page's and the npm
# package's module (web/CMakeLists.txt), the codec libraries the native
# vl-dren uses, from Debian's own source packages of the versions installed
# natively: their portable C code, no SIMD, setjmp and longjmp over
# WebAssembly's exception handling (cmake/wasm32-wasi.cmake). Each recipe is
# built once into ${XDG_CACHE_HOME:-~/.cache}/vl-dren/codecs/<hash>, whose
# path is the last line printed.
# Usage: wasm-codecs.sh [--prefix]   (--prefix: print the prefix, build nothing)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/wasm32-wasi.cmake
jobs=${VL_DREN_CODEC_JOBS:-6}

# The native binary package whose source each library is built from, in
# build order (a library after those it links).
packages="zlib1g libdeflate0 libzstd1 libjpeg62-turbo libpng16-16 libwebp7 libtiff6 libgif7
  libbrotli1 libhwy1 liblcms2-2 libjxl0.7 libheif1"

. "$root/scripts/codec-sources.sh"
codec_cache wasm- "${1:-}" "$0" "$root/scripts/codec-sources.sh" "$toolchain" "$root/cmake/Platform/WASI.cmake" \
    "$root/web/wasi/include/setjmp.h"

export SOURCE_DATE_EPOCH=1672531200
work=$prefix.work
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work"
cd "$work"
flags="-O2 -w -ffile-prefix-map=$cache=. -ffile-prefix-map=$root=."
export CFLAGS="$flags" CXXFLAGS="$flags"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=""
cat >"$work/toolchain.cmake" <<END
include($toolchain)
set(CMAKE_FIND_ROOT_PATH $prefix)
END

# cmake_build NAME SOURCE-DIR TARGET OPTION...: the library's target alone
# (their programs are no use here), then installed.
cmake_build() {
    name=$1 dir=$2 target=$3
    shift 3
    [ ! -f "$work/$name.done" ] || return 0
    echo "codecs: $name" >&2
    cmake -S "$dir" -B "$work/$name" -G Ninja -Wno-dev --no-warn-unused-cli --log-level=ERROR -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DCMAKE_BUILD_TYPE=None -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF "$@" >/dev/null
    cmake --build "$work/$name" -j "$jobs" --target $target >/dev/null
    touch "$work/$name.done"
}

# c_build NAME SOURCE-DIR HEADER... -- FILE...: a library from its C files,
# with the definitions in $c_definitions.
c_build() {
    name=$1 dir=$2
    shift 2
    [ ! -f "$work/$name.done" ] || return 0
    while [ "$1" != -- ]; do
        cp "$dir/$1" "$prefix/include/"
        shift
    done
    shift
    mkdir -p "$work/$name.project"
    {
        echo "cmake_minimum_required(VERSION 3.25)"
        echo "project($name C)"
        echo "add_library($name STATIC"
        printf '    %s\n' "$@" | sed "s|^    |    $dir/|"
        echo ")"
        echo "include_directories($prefix/include)"
        echo "add_compile_definitions(${c_definitions:-})"
    } >"$work/$name.project/CMakeLists.txt"
    cmake_build "$name" "$work/$name.project" "$name" -DCMAKE_ARCHIVE_OUTPUT_DIRECTORY="$prefix/lib"
}

# pc NAME VERSION LIBRARY: a pkg-config file for a library built by hand.
pc() {
    printf 'prefix=%s\nName: %s\nDescription: %s\nVersion: %s\nLibs: -L${prefix}/lib -l%s\nCflags: -I${prefix}/include\n' \
        "$prefix" "$1" "$1" "$2" "$3" >"$prefix/lib/pkgconfig/$1.pc"
}

c_build z "$src_zlib" zlib.h zconf.h -- adler32.c compress.c crc32.c deflate.c \
    infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
pc zlib 1.2.13 z
own "$src_zlib"
c_build deflate "$src_libdeflate" libdeflate.h -- lib/adler32.c lib/crc32.c lib/deflate_compress.c \
    lib/deflate_decompress.c lib/gzip_compress.c lib/gzip_decompress.c lib/utils.c lib/zlib_compress.c lib/zlib_decompress.c
pc libdeflate 1 deflate
own "$src_libdeflate"
c_build zstd "$src_libzstd/lib" zstd.h zstd_errors.h zdict.h -- $(cd "$src_libzstd/lib" && ls common/*.c compress/*.c decompress/*.c)
pc libzstd 1.5.4 zstd
own "$src_libzstd"
cmake_build jpeg "$src_libjpeg_turbo" jpeg-static -DWITH_SIMD=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF
cp "$src_libjpeg_turbo/jpeglib.h" "$src_libjpeg_turbo/jmorecfg.h" "$src_libjpeg_turbo/jerror.h" "$work/jpeg/jconfig.h" \
    "$prefix/include/"
cp "$work/jpeg/libjpeg.a" "$prefix/lib/"
pc libjpeg 62 jpeg
own "$src_libjpeg_turbo"
cmake_build png "$src_libpng1_6" png_static -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DZLIB_ROOT="$prefix"
cp "$src_libpng1_6/png.h" "$src_libpng1_6/pngconf.h" "$work/png/pnglibconf.h" "$prefix/include/"
cp "$work/png/libpng16.a" "$prefix/lib/"
pc libpng 1.6.39 png16
own "$src_libpng1_6"
cmake_build webp "$src_libwebp" "webp webpdemux libwebpmux" -DWEBP_ENABLE_SIMD=OFF -DWEBP_USE_THREAD=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
mkdir -p "$prefix/include/webp"
cp "$src_libwebp"/src/webp/*.h "$prefix/include/webp/"
cp "$work/webp/libwebp.a" "$work/webp/libwebpdemux.a" "$work/webp/libwebpmux.a" "$prefix/lib/"
pc libwebp 1.2.4 webp
own "$src_libwebp"
# Left out of libtiff: JBIG and LERC, as in the Windows build, and LZMA, whose
# CMake build cannot be made without threads.
cmake_build tiff "$src_tiff" tiff -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djbig=OFF -Dlerc=OFF -Dlibdeflate=ON -Dzlib=ON -Djpeg=ON -Dlzma=OFF -Dzstd=ON -Dwebp=ON -Dold-jpeg=ON \
    -DZLIB_ROOT="$prefix" -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
    -DDeflate_INCLUDE_DIR="$prefix/include" -DDeflate_LIBRARY="$prefix/lib/libdeflate.a" \
    -DZSTD_INCLUDE_DIR="$prefix/include" -DZSTD_LIBRARY="$prefix/lib/libzstd.a" \
    -DWebP_INCLUDE_DIR="$prefix/include" -DWebP_LIBRARY="$prefix/lib/libwebp.a"
cp "$src_tiff/libtiff/tiff.h" "$src_tiff/libtiff/tiffio.h" "$src_tiff/libtiff/tiffvers.h" "$work/tiff/libtiff/tiffconf.h" \
    "$prefix/include/"
cp "$work/tiff/libtiff/libtiff.a" "$prefix/lib/"
own "$src_tiff"
c_build gif "$src_giflib" gif_lib.h -- dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
    openbsd-reallocarray.c quantize.c
own "$src_giflib"

cmake_build brotli "$src_brotli" "brotlienc-static brotlidec-static brotlicommon-static" -DBROTLI_DISABLE_TESTS=ON
cp -r "$src_brotli/c/include/brotli" "$prefix/include/"
for part in common dec enc; do
    cp "$work/brotli/libbrotli$part-static.a" "$prefix/lib/libbrotli$part.a"
    pc libbrotli$part 1.0.9 brotli$part
done
own "$src_brotli"
cmake_build hwy "$src_highway" hwy -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_TESTS=OFF
cp -r "$src_highway/hwy" "$prefix/include/"
cp "$work/hwy/libhwy.a" "$prefix/lib/"
own "$src_highway"
# lcms2 locks its plug-in list with pthreads unless told there are none.
c_definitions=CMS_NO_PTHREADS c_build lcms2 "$src_lcms2" include/lcms2.h include/lcms2_plugin.h -- \
    $(cd "$src_lcms2" && ls src/*.c)
own "$src_lcms2"
# libjxl without its thread pool (libjxl_threads), which needs threads: the
# codec runs on the calling thread, as it does natively when none is had.
# Its CMake asks for threads all the same, which only the pool uses.
CXXFLAGS="$flags -DJXL_DEBUG_WARNING -DJXL_DEBUG_ON_ERROR" cmake_build jxl "$src_jpeg_xl" jxl-static -DJPEGXL_STATIC=OFF -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF \
    -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_DEVTOOLS=OFF -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_OPENEXR=OFF \
    -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_BUNDLE_SKCMS=OFF \
    -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_VIEWERS=OFF -DJPEGXL_ENABLE_TCMALLOC=OFF \
    -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON \
    -DJPEGXL_ENABLE_TRANSCODE_JPEG=ON \
    -DCMAKE_HAVE_LIBC_PTHREAD=1
mkdir -p "$prefix/include/jxl"
cp "$src_jpeg_xl"/lib/include/jxl/*.h "$work"/jxl/lib/include/jxl/*.h "$prefix/include/jxl/"
cp "$work/jxl/lib/libjxl.a" "$prefix/lib/"
own "$src_jpeg_xl"

# libheif is not built: its HEVC encoder and decoder (x265, libde265) and
# dav1d need pthreads, which wasi-libc of this age lacks. Its header alone,
# which heif.cpp is compiled against, the formats then refused in one line.
mkdir -p "$prefix/include/libheif"
cp "$src_libheif/libheif/heif.h" "$src_libheif/libheif/heif_version.h" "$prefix/include/libheif/"

# The versions, for whoever asks what was built.
printf '%s\n' $sources >"$prefix/sources"
rm -rf "$work"
touch "$prefix/done"
echo "$prefix"
