#!/usr/bin/env bash
# Writes the seed clips of the whole-run fuzzer into fuzz/corpus/whole_run: a dozen tiny videos
# (a few frames each, with one hard scene change) in different containers and codecs, plus an
# audio-only file. Each seed is one byte of run options (bit 0: native_res) followed by the file.
# The clips are committed; run this again only to change them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/fuzz/corpus/whole_run"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# Six frames of a test pattern, then six of a moving gradient: one cut at frame 6.
scene="testsrc2=size=64x48:rate=12:duration=0.5[a];\
gradients=size=64x48:rate=12:duration=0.5:speed=0.1[b];[a][b]concat=n=2:v=1,format=yuv420p"

make() {  # name options-byte ffmpeg-output-args...
  local name=$1 options=$2
  shift 2
  ffmpeg -nostdin -loglevel error -y -filter_complex "$scene" "$@" "$tmp/$name"
  { printf "\\x$options"; cat "$tmp/$name"; } >"$out/$name"
}

make h264.mp4 00 -c:v libx264 -preset ultrafast -pix_fmt yuv420p
make h264_native.mkv 01 -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p
make hevc.mkv 00 -c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p
make vp8.webm 00 -c:v libvpx -b:v 100k
make vp9.webm 01 -c:v libvpx-vp9 -b:v 100k -deadline realtime
make mjpeg.avi 00 -c:v mjpeg -q:v 8
make mpeg2.ts 00 -c:v mpeg2video -q:v 8
make mpeg4.mov 00 -c:v mpeg4 -q:v 8
make theora.ogv 00 -c:v libtheora -q:v 4
make flv1.flv 00 -c:v flv -q:v 8
make gray.y4m 00 -pix_fmt gray -f yuv4mpegpipe
make rgb24.nut 01 -c:v rawvideo -pix_fmt rgb24 -frames:v 4
make ffv1_10bit.mkv 00 -c:v ffv1 -pix_fmt yuv420p10le
make anim.gif 00 -frames:v 6

# Odd and tiny sizes in formats whose header states the size plainly, so that mutations reach
# the size rules: uncompressed YUV4MPEG at 33x35 and 7x5, and a single PNG picture.
ffmpeg -nostdin -loglevel error -y -filter_complex "$scene,scale=33:35" -pix_fmt gray \
  -frames:v 3 -f yuv4mpegpipe "$tmp/odd.y4m"
{ printf '\x01'; cat "$tmp/odd.y4m"; } >"$out/odd_33x35.y4m"
ffmpeg -nostdin -loglevel error -y -filter_complex "$scene,scale=7:5" -pix_fmt yuv444p \
  -frames:v 3 -f yuv4mpegpipe "$tmp/tiny.y4m"
{ printf '\x00'; cat "$tmp/tiny.y4m"; } >"$out/tiny_7x5.y4m"
ffmpeg -nostdin -loglevel error -y -filter_complex "$scene,scale=40:30" -frames:v 1 \
  -f image2 -c:v png "$tmp/still.png"
{ printf '\x01'; cat "$tmp/still.png"; } >"$out/still.png"

# A wide picture analysed at its own size: rows of 33 groups, so that the search builds its box
# sums and the worker pool measures each row in two pieces.
ffmpeg -nostdin -loglevel error -y -filter_complex "$scene,scale=1056:64" -c:v libx264 \
  -preset ultrafast -pix_fmt yuv420p "$tmp/wide.mp4"
{ printf '\x01'; cat "$tmp/wide.mp4"; } >"$out/wide_1056x64.mp4"

# One transport stream whose H.264 picture changes size and format on the way (10-bit 4:2:0
# 64x48, 8-bit 96x64, 10-bit 4:4:4 64x48): scaler recreation and incomparable neighbours.
part=0
for part_source in "testsrc2=size=64x48:rate=12:duration=0.5 yuv420p10le" \
            "mandelbrot=size=96x64:rate=12:end_pts=0.5 yuv420p" \
            "testsrc2=size=64x48:rate=12:duration=0.5 yuv444p10le"; do
  set -- $part_source
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "$1" -t 0.5 -c:v libx264 -preset ultrafast \
    -pix_fmt "$2" -f mpegts "$tmp/part$part.ts"
  part=$((part + 1))
done
{ printf '\x01'; cat "$tmp/part0.ts" "$tmp/part1.ts" "$tmp/part2.ts"; } >"$out/size_and_format_switch.ts"

# Audio and video streams in one file, and a file without any video stream.
ffmpeg -nostdin -loglevel error -y -filter_complex "$scene" \
  -f lavfi -i "sine=frequency=440:duration=1" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac -b:a 32k -shortest "$tmp/av.mp4"
{ printf '\x00'; cat "$tmp/av.mp4"; } >"$out/audio_video.mp4"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=0.2" \
  -ar 8000 "$tmp/tone.wav"
{ printf '\x00'; cat "$tmp/tone.wav"; } >"$out/audio_only.wav"

ls -l "$out"
