#!/usr/bin/env bash
# Writes the stand-alone checks' clips into DIR and prints their paths, one per line:
#   tests/wheels/make_clips.sh DIR
# Two scenes each, one per codec family the wheels decode (AV1 through dav1d among them), plus
# a codec they do not decode (WMV2 in ASF) and a container they do not open (SWF). Made
# with the system's ffmpeg command, which has the encoders FFmpeg 8.1's build leaves out.
set -euo pipefail
dir=$1
mkdir -p "$dir"
scenes='testsrc2=size=176x144:rate=25:duration=1[a];mandelbrot=size=176x144:rate=25[m];[m]trim=duration=1[b];[a][b]concat=n=2,format=yuv420p'
clip() {
  local name=$1
  shift
  ffmpeg -hide_banner -loglevel error -y -filter_complex "$scenes" "$@" "$dir/$name"
  echo "$dir/$name"
}
clip h264.mp4 -c:v libx264 -preset ultrafast
clip hevc.mkv -c:v libx265 -preset ultrafast -x265-params log-level=error
clip av1.webm -c:v libaom-av1 -cpu-used 8 -row-mt 1
clip vp9.webm -c:v libvpx-vp9 -deadline realtime -cpu-used 8
clip mpeg2.ts -c:v mpeg2video
clip mpeg4.avi -c:v mpeg4
clip prores.mov -c:v prores
clip ffv1.nut -c:v ffv1
clip theora.ogv -c:v libtheora
clip wmv2.asf -c:v wmv2
clip flv1.swf -c:v flv
