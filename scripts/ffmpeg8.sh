#!/usr/bin/env bash
# Builds FFmpeg 8.1 from Debian's source package, once per machine, and prints where it is:
#   scripts/ffmpeg8.sh [linux|mingw] [-j N]
# linux: shared libraries for this system, their directory baked in (rpath);
# mingw: DLLs for 64-bit Windows (x86_64-w64-mingw32, Windows threads).
# Only what the tests decode is configured: their codecs, containers, parsers and protocols. The
# build lands in $tarnvel_cache/ffmpeg-<target>-<key> (default ~/.cache/tarnvel), a fixed path
# keyed by the version, the configure line, the compiler and the distribution release; the
# tarball is kept beside it, as the archive drops old versions. $tarnvel_cache/ffmpeg8-<target>
# links to the current build (the CMake presets look there, under the default cache).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=debian_source.sh
. "$root/scripts/debian_source.sh"

target=${1:-linux}
shift || true
jobs=$(nproc)
if [[ ${1:-} == -j ]]; then jobs=$2; elif [[ ${1:-} == -j* ]]; then jobs=${1#-j}; fi

# The pin: Debian's ffmpeg 7:8.1.2-2, its upstream tarball and that tarball's hash.
debian_version=7:8.1.2-2
upstream_version=8.1.2
tarball=ffmpeg_${upstream_version}.orig.tar.xz
tarball_sha256=464beb5e7bf0c311e68b45ae2f04e9cc2af88851abb4082231742a74d97b524c

decoders=h264,hevc,mpeg4,mpeg1video,mpeg2video,mjpeg,png,gif,ffv1,rawvideo,flv,vp8,vp9,theora
decoders+=,aac,pcm_s16le
demuxers=mov,matroska,avi,mpegts,ogg,nut,yuv4mpegpipe,gif,image2,image_png_pipe,wav,flv,h264
demuxers+=,hevc,ivf,mpegps,m4v,mjpeg,rawvideo,concat,hls,rtp,sdp
parsers=h264,hevc,mpeg4video,mpegvideo,mjpeg,png,gif,vp8,vp9,aac
protocols=file,pipe,fd,tcp,udp,rtp,http,hls,concat,concatf,cache,subfile,async,crypto,data
# The page of thumbnails encodes its pictures with FFmpeg's own PNG encoder.
encoders=png
# The concat demuxer converts H.264 and HEVC from MP4 and Matroska files as it joins them.
bsfs=h264_mp4toannexb,hevc_mp4toannexb

configure_line=(
  --disable-everything --disable-autodetect --disable-programs --disable-doc
  --disable-avdevice --disable-avfilter --disable-swresample --enable-zlib
  --enable-shared --disable-static
  --enable-decoder="$decoders" --enable-demuxer="$demuxers" --enable-parser="$parsers"
  --enable-protocol="$protocols" --enable-encoder="$encoders" --enable-bsf="$bsfs"
)
case $target in
  linux)
    cc=gcc
    # The ffmpeg command of these libraries: a C++ test compares the luma the core extracts
    # with the one ffmpeg extracts through the same libswscale.
    configure_line+=(--enable-rpath --enable-pthreads
                     --enable-ffmpeg --enable-avfilter --enable-filter=extractplanes,scale,format
                     --enable-encoder=rawvideo --enable-muxer=rawvideo)
    ;;
  mingw)
    cc=x86_64-w64-mingw32-gcc-posix
    # The GCC runtime, winpthread (which the compiler's posix thread model links into
    # everything) and zlib are linked in statically, from a directory holding only their static
    # libraries: the DLLs need nothing but each other and the system's own.
    configure_line+=(--target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32-
                     --cc="$cc" --enable-w32threads --disable-pthreads
                     --extra-ldflags="-static-libgcc -L@STATIC_LIBS@")
    ;;
  *)
    echo "ffmpeg8: unknown target $target (linux or mingw)" >&2
    exit 2
    ;;
esac

compiler=$("$cc" --version | head -n 1)
key=$(build_key "$debian_version" "$tarball_sha256" "${configure_line[@]}" "$compiler" \
                "$(distribution_release)")
prefix="$tarnvel_cache/ffmpeg-$target-$key"
current="$tarnvel_cache/ffmpeg8-$target"
finished_build "$prefix" "$current" && exit 0
# Another process may be building it right now: wait for it, then look again.
lock_build "$prefix"
finished_build "$prefix" "$current" && exit 0

fetch_orig_tarball ffmpeg "$debian_version" "$tarball" "$tarball_sha256"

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
(
  cd "$prefix.work/ffmpeg-$upstream_version"
  ./configure --prefix="$prefix" "${configure_line[@]//@STATIC_LIBS@/$prefix.work/static}" \
    > "$prefix.work/configure.log" 2>&1 ||
    { tail -n 30 ffbuild/config.log >&2; exit 1; }
  make -j "$jobs" > "$prefix.work/make.log" 2>&1 || { tail -n 40 "$prefix.work/make.log" >&2; exit 1; }
  make install > /dev/null
)
finish_build "$prefix" "$current"
