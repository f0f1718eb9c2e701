# Makes the real-program tests' video clips at build time from GStreamer's
# test sources (no file is downloaded or committed): 8 seconds of H.264
# (640 x 480, 30 frames a second, of the noise pattern, which the encoder
# cannot shrink below the bit rate asked for) and AAC in MPEG-4, of about 15
# MB, twice: once with the movie header (the index) before the media data and
# once after it, as most cameras and phones write it. A player that reads a
# file front to back must get past all of the media data of the second layout
# before it can start, which failed from 15 MB on; both are larger than one
# answer of the media URL. Each takes about a second.
# Inputs: GST_LAUNCH (the gst-launch-1.0 program), OUTPUT_DIR.
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
foreach(megabytes 15)
  math(EXPR bitrate "${megabytes} * 1030")
  math(EXPR smallest "${megabytes} * 1000000")
  foreach(layout first last)
    if(layout STREQUAL "first")
      set(faststart true)
    else()
      set(faststart false)
    endif()
    set(clip "${OUTPUT_DIR}/index-${layout}-${megabytes}mb.mp4")
    execute_process(
      COMMAND "${GST_LAUNCH}" -q mp4mux name=mux faststart=${faststart} ! filesink "location=${clip}.tmp"
              videotestsrc num-buffers=240 pattern=snow
              ! "video/x-raw,width=640,height=480,framerate=30/1,format=I420"
              ! x264enc speed-preset=ultrafast bitrate=${bitrate} key-int-max=30 threads=2
              ! "video/x-h264,profile=constrained-baseline" ! mux.
              audiotestsrc num-buffers=345 ! audioconvert ! avenc_aac ! mux.
      RESULT_VARIABLE status
      ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gst-launch-1.0 could not make ${clip} (${status}): ${errors}")
    endif()
    file(SIZE "${clip}.tmp" size)
    if(size LESS smallest)
      message(FATAL_ERROR "${clip}: ${size} bytes, smaller than the clip is meant to be")
    endif()
    file(RENAME "${clip}.tmp" "${clip}")
  endforeach()
endforeach()
