#!/usr/bin/env bash
# Builds FFmpeg 8.1 from Debian's source package, once per machine, and prints where it is:
#   scripts/ffmpeg8.sh [linux|mingw] [-j N]
# linux: shared libraries for this system, their directory baked in (rpath);
# mingw: DLLs for 64-bit Windows (x86_64-w64-mingw32, Windows threads).
# One configuration serves the tests and the wheels (scripts/wheels.sh): what is decoded,
# demuxed, parsed and read, with dav1d (Debian's source package too) for AV1 and x86 assembly
# on; the Linux build adds what only the tests use. The build lands in
# $tarnvel_cache/ffmpeg-<target>-<key> (default ~/.cache/tarnvel), a fixed path keyed by both
# pins, the configure line, the compiler and the distribution release; the tarballs are kept
# beside it, as the archive drops old versions. $tarnvel_cache/ffmpeg8-<target> links to the
# current build (the CMake presets look there, under the default cache). The licences a binary
# distribution owes land in its share/licenses/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=debian_source.sh
. "$root/scripts/debian_source.sh"

target=${1:-linux}
shift || true
jobs=$(nproc)
if [[ ${1:-} == -j ]]; then jobs=$2; elif [[ ${1:-} == -j* ]]; then jobs=${1#-j}; fi

# The pins: Debian's ffmpeg 7:8.1.2-2 and dav1d 1.5.4-1, their upstream tarballs and hashes.
debian_version=7:8.1.2-2
upstream_version=8.1.2
tarball=ffmpeg_${upstream_version}.orig.tar.xz
tarball_sha256=464beb5e7bf0c311e68b45ae2f04e9cc2af88851abb4082231742a74d97b524c
dav1d_debian_version=1.5.4-1
dav1d_version=1.5.4
dav1d_tarball=dav1d_${dav1d_version}.orig.tar.xz
dav1d_tarball_sha256=686616b7c69eb88d44459391ab25cac13b6647a3b288835c5784e71c1514a5c5

# What the libraries decode: the one list behind the tests and the wheels (README, "Install").
decoders=h264,hevc,libdav1d,vp8,vp9,mpeg1video,mpeg2video,mpeg4,vc1,wmv3,prores,dnxhd,mjpeg
decoders+=,ffv1,theora,rawvideo,png,gif,flv,aac,pcm_s16le
demuxers=mov,matroska,avi,mpegts,mpegps,ogg,flv,asf,nut,yuv4mpegpipe,image2,image_png_pipe
demuxers+=,image_jpeg_pipe,gif,concat,hls,wav,h264,hevc,ivf,m4v,mjpeg,rawvideo,vc1,mpegvideo
demuxers+=,obu,rtp,sdp
parsers=h264,hevc,av1,vp8,vp9,mpeg4video,mpegvideo,vc1,dnxhd,mjpeg,png,gif,aac
protocols=file,pipe,fd,tcp,udp,rtp,http,https,tls,hls,concat,concatf,cache,subfile,async,crypto
protocols+=,data
# The page of thumbnails encodes its pictures with FFmpeg's own PNG encoder.
encoders=png
# The concat demuxer converts H.264 and HEVC from MP4 and Matroska files as it joins them.
bsfs=h264_mp4toannexb,hevc_mp4toannexb

# Hardware decoding (hwdec): the hwaccels of the codecs the hardware APIs decode. AV1 stays out:
# it is decoded by dav1d, which takes no hardware device, and its hwaccels would pull in the
# native AV1 decoder only to leave it unused.
hwaccel_codecs=(h264 hevc vp9 mpeg2 vc1 wmv3)
hwaccels() {
  local codec api list=()
  for codec in "${hwaccel_codecs[@]}"; do
    for api in "$@"; do list+=("${codec}_$api"); done
  done
  local IFS=,
  echo "${list[*]}"
}

# x86 assembly stays on (nasm), for FFmpeg and dav1d alike: decoding runs at full speed. No
# debugging information: the code is the same without it, and the build takes a sixth less.
configure_line=(
  --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-debug
  --disable-avdevice --disable-avfilter --disable-swresample --enable-zlib
  --enable-shared --disable-static --enable-x86asm --enable-libdav1d
  --enable-decoder="$decoders" --enable-demuxer="$demuxers" --enable-parser="$parsers"
  --enable-protocol="$protocols" --enable-encoder="$encoders" --enable-bsf="$bsfs"
)
case $target in
  linux)
    cc=gcc
    # VAAPI through Debian's libva (grafted into the wheel; the drivers stay the system's).
    # Vulkan stays out: FFmpeg 8.1 needs Vulkan headers 1.3.277, Debian 12 has 1.3.239.
    configure_line+=(--enable-vaapi --enable-hwaccel="$(hwaccels vaapi)")
    # https through OpenSSL (Debian's libssl-dev; the wheel script grafts it into the wheel).
    # Only the tests use the rest, none of it linked by the module: the ffmpeg command and its
    # filters (a C++ test compares the luma the core extracts with the one ffmpeg extracts
    # through the same libswscale), the rawvideo encoder, and the native MPEG-4 encoder with
    # the MP4, Matroska and MPEG-TS muxers, for the clips the recipe tests encode (with the MPEG
    # audio parser and decoder, so that their MP2 sound can be copied as it is).
    configure_line+=(--enable-rpath --enable-openssl --enable-pthreads
                     --enable-ffmpeg --enable-avfilter --enable-filter=extractplanes,scale,format
                     --enable-encoder=rawvideo,mpeg4
                     --enable-muxer=rawvideo,mp4,matroska,mpegts
                     --enable-parser=mpegaudio --enable-decoder=mp2)
    ;;
  mingw)
    cc=x86_64-w64-mingw32-gcc-posix
    # https through schannel, which is part of Windows. There is no cross pkg-config: the host's
    # finds dav1d (PKG_CONFIG_LIBDIR names its folder alone). The GCC runtime, winpthread (which the
    # compiler's posix thread model links into everything) and zlib are linked in statically,
    # from a directory holding only their static libraries: the DLLs need nothing but each
    # other and the system's own.
    configure_line+=(--target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32-
                     --cc="$cc" --pkg-config=pkg-config --enable-w32threads --disable-pthreads
                     --enable-schannel
                     --enable-d3d11va --enable-dxva2
                     --enable-hwaccel="$(hwaccels d3d11va d3d11va2 dxva2)"
                     --extra-ldflags="-static-libgcc -L@STATIC_LIBS@")
    ;;
  *)
    echo "ffmpeg8: unknown target $target (linux or mingw)" >&2
    exit 2
    ;;
esac

# What a binary distribution of these libraries owes: FFmpeg's LGPL 2.1 with its exact
# configure line and the source it was built from, and dav1d's BSD licence.
write_licences() {
  local licences="$prefix/share/licenses"
  mkdir -p "$licences/ffmpeg" "$licences/dav1d"
  cp "$prefix.work/ffmpeg-$upstream_version/COPYING.LGPLv2.1" "$licences/ffmpeg/"
  cp "$prefix.work/dav1d-$dav1d_version/COPYING" "$licences/dav1d/"
  {
    echo "FFmpeg $upstream_version, built from Debian's source package ffmpeg $debian_version"
    echo "($tarball, sha256 $tarball_sha256), with dav1d $dav1d_version from Debian's source"
    echo "package dav1d $dav1d_debian_version ($dav1d_tarball, sha256 $dav1d_tarball_sha256)."
    echo "Licence: GNU LGPL version 2.1 or later (COPYING.LGPLv2.1). Configured with:"
    echo "./configure ${configure_line[*]//@STATIC_LIBS@/<static libraries>}"
  } > "$licences/ffmpeg/SOURCE"
}

compiler=$("$cc" --version | head -n 1)
key=$(build_key "$debian_version" "$tarball_sha256" "$dav1d_debian_version" \
                "$dav1d_tarball_sha256" "${configure_line[@]}" "$compiler" "$(distribution_release)")
prefix="$tarnvel_cache/ffmpeg-$target-$key"
current="$tarnvel_cache/ffmpeg8-$target"
finished_build "$prefix" "$current" && exit 0
# Another process may be building it right now: wait for it, then look again.
lock_build "$prefix"
finished_build "$prefix" "$current" && exit 0

fetch_orig_tarball ffmpeg "$debian_version" "$tarball" "$tarball_sha256"
fetch_orig_tarball dav1d "$dav1d_debian_version" "$dav1d_tarball" "$dav1d_tarball_sha256"

echo "ffmpeg8: building FFmpeg $upstream_version ($target) into $prefix" >&2
rm -rf "$prefix" "$prefix.work"
mkdir -p "$prefix.work/static"
trap 'rm -rf "$prefix.work"' EXIT
if [[ $target == mingw ]]; then
  for lib in libz.a libpthread.a libwinpthread.a; do
    ln -s "/usr/x86_64-w64-mingw32/lib/$lib" "$prefix.work/static/$lib"
  done
fi
tar -xf "$tarnvel_cache/$tarball" -C "$prefix.work"
tar -xf "$tarnvel_cache/$dav1d_tarball" -C "$prefix.work"

# dav1d goes into libavcodec as a static, position-independent library: no further shared
# library to carry. Its pkg-config file is the only one FFmpeg's configure sees besides the
# system's (OpenSSL's).
dav1d_prefix="$prefix/dav1d"
dav1d_options=(--prefix="$dav1d_prefix" --libdir=lib --buildtype=release -Ddefault_library=static
               -Db_staticpic=true -Denable_asm=true -Denable_tools=false -Denable_tests=false
               -Denable_docs=false)
if [[ $target == mingw ]]; then
  cat > "$prefix.work/mingw.cross" <<CROSS
[binaries]
c = '$cc'
ar = 'x86_64-w64-mingw32-ar'
strip = 'x86_64-w64-mingw32-strip'
windres = 'x86_64-w64-mingw32-windres'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  dav1d_options+=(--cross-file="$prefix.work/mingw.cross")
fi
echo "ffmpeg8: building dav1d $dav1d_version ($target)" >&2
meson setup "${dav1d_options[@]}" "$prefix.work/dav1d-build" "$prefix.work/dav1d-$dav1d_version" \
  > "$prefix.work/dav1d.log" 2>&1 || { tail -n 30 "$prefix.work/dav1d.log" >&2; exit 1; }
ninja -C "$prefix.work/dav1d-build" -j "$jobs" install >> "$prefix.work/dav1d.log" 2>&1 ||
  { tail -n 30 "$prefix.work/dav1d.log" >&2; exit 1; }
if [[ $target == mingw ]]; then
  export PKG_CONFIG_LIBDIR="$dav1d_prefix/lib/pkgconfig" PKG_CONFIG_PATH=
else
  export PKG_CONFIG_PATH="$dav1d_prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
fi

echo "ffmpeg8: building FFmpeg $upstream_version ($target) into $prefix" >&2
(
  cd "$prefix.work/ffmpeg-$upstream_version"
  ./configure --prefix="$prefix" --pkg-config-flags=--static \
    "${configure_line[@]//@STATIC_LIBS@/$prefix.work/static}" \
    > "$prefix.work/configure.log" 2>&1 ||
    { tail -n 30 ffbuild/config.log >&2; exit 1; }
  make -j "$jobs" > "$prefix.work/make.log" 2>&1 || { tail -n 40 "$prefix.work/make.log" >&2; exit 1; }
  make install > /dev/null
)
write_licences
finish_build "$prefix" "$current"
