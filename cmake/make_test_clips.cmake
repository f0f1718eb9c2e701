# Makes the real-program tests' video clips at build time from GStreamer's
# test sources (no file is downloaded or committed): the same 8 seconds of
# H.264 (640 x 480, 30 frames a second, about 9 MB) and AAC in MPEG-4 twice,
# once with the movie header (the index) before the media data and once after
# it, as most cameras and phones write it. Both are larger than one answer
# of the media URL, so a player reads the index of the second with a range
# request far into the file.
# Inputs: GST_LAUNCH (the gst-launch-1.0 program), OUTPUT_DIR.
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
foreach(layout first last)
  if(layout STREQUAL "first")
    set(faststart true)
  else()
    set(faststart false)
  endif()
  set(clip "${OUTPUT_DIR}/index-${layout}.mp4")
  execute_process(
    COMMAND "${GST_LAUNCH}" -q mp4mux name=mux faststart=${faststart} ! filesink "location=${clip}.tmp"
            videotestsrc num-buffers=240 pattern=smpte
            ! "video/x-raw,width=640,height=480,framerate=30/1,format=I420"
            ! x264enc speed-preset=ultrafast bitrate=8000 key-int-max=30 threads=2
            ! "video/x-h264,profile=constrained-baseline" ! mux.
            audiotestsrc num-buffers=345 ! audioconvert ! avenc_aac ! mux.
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gst-launch-1.0 could not make ${clip} (${status}): ${errors}")
  endif()
  file(SIZE "${clip}.tmp" size)
  if(size LESS 6000000)
    message(FATAL_ERROR "${clip}: ${size} bytes, smaller than the clip is meant to be")
  endif()
  file(RENAME "${clip}.tmp" "${clip}")
endforeach()
