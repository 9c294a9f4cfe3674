#!/bin/sh
# Regenerates Program Streams of several slices per picture written by
# GStreamer's mpegpsmux (Debian: gstreamer1.0-tools, -plugins-base, -plugins-bad,
# -plugins-ugly), each beside the very H.264 bytes the muxer was given:
#   gst_slices2.ps/.h264    40 pictures 176x144 at 25 frames/s, 2 slices
#                           each, a key frame every 12, no B frames;
#   gst_slices4_b.ps/.h264  the same with 4 slices and 2 B frames between
#                           references.
# mpegpsmux writes a pack header every ~10 KB and ends the stream with the
# program end code 00 00 01 B9, so both files end with it.
set -e
cd "$(dirname "$0")"
make() {
  gst-launch-1.0 -q \
    videotestsrc num-buffers=40 pattern=ball \
    ! video/x-raw,format=I420,width=176,height=144,framerate=25/1 \
    ! x264enc key-int-max=12 bframes="$2" threads=1 bitrate=150 speed-preset=veryfast \
      option-string="slices=$1" \
    ! video/x-h264,stream-format=byte-stream,alignment=au \
    ! tee name=v \
    v. ! queue ! mpegpsmux ! filesink location="$3.ps" \
    v. ! queue ! filesink location="$3.h264"
}
make 2 0 gst_slices2
make 4 2 gst_slices4_b
