#!/bin/sh
# Regenerates the x264 streams of several slices per picture (Debian: ffmpeg
# with libx264). For N in 1 2 4 8 and with and without B frames:
#   x264_sN_bB.h264  Annex B: 25 pictures 128x128 at 25 frames/s, N slices
#                    each (x264 slices=N), a key frame every 10, B B-frames
#                    between references, an access unit delimiter in front
#                    of every picture (aud=1: the tests find the pictures by
#                    it, and drop it to check the demuxers without it);
#   x264_sN_bB.pts   the presentation time of each picture in ms, one a
#                    line, in decode order (as ffprobe reads it from the
#                    Matroska file the encoder wrote).
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in 1 2 4 8; do
  for b in 0 2; do
    name=x264_s${n}_b${b}
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=128x128:rate=25 -frames:v 25 \
      -c:v libx264 -preset veryfast -b:v 60k \
      -x264-params "slices=$n:bframes=$b:keyint=10:min-keyint=10:scenecut=0:aud=1:threads=1" \
      -f matroska "$tmp/$name.mkv"
    ffmpeg -hide_banner -loglevel error -y -i "$tmp/$name.mkv" -c copy -bsf:v h264_mp4toannexb \
      -f h264 "$name.h264"
    ffprobe -v error -show_entries packet=pts -of csv=p=0 "$tmp/$name.mkv" > "$name.pts"
  done
done
