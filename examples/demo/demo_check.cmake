# cmake -DGAME=<tinplate-demo> -DTONE_CHECK=<tinplate_tone_check> -DWORK=<scratch folder> -P demo_check.cmake
# Starts the demo as a player does, with no ROM argument, twice: the picture is
# drawn and scrolls, the start-up chime sounds, and the battery counter is saved and counts both boots. A
# copy of the game without its ROM beside it falls back to the file chooser,
# and a foreign file under the ROM's name is refused (only a generated game refuses it).
set(ENV{TINPLATE_NO_ROM_CHOOSER} 1)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/save ${WORK}/alone ${WORK}/foreign)

function(run_game expect_exit expect_output)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL expect_exit OR NOT "${out}${err}" MATCHES "${expect_output}")
    message(FATAL_ERROR "${ARGN}: exit ${code} (expected ${expect_exit}), output should match '${expect_output}'\n"
      "stdout: ${out}\nstderr: ${err}")
  endif()
endfunction()

# The pixels of a frame dump as hexadecimal, without the PPM header.
function(frame_pixels path out)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "no frame dump ${path}")
  endif()
  file(READ ${path} header LIMIT 15)
  if(NOT header STREQUAL "P6\n160 144\n255\n")
    message(FATAL_ERROR "${path} is not a 160x144 PPM")
  endif()
  file(READ ${path} pixels OFFSET 15 HEX)
  set(${out} ${pixels} PARENT_SCOPE)
endfunction()

function(boot_count expected)
  set(sav ${WORK}/save/TinplateDemo.sav)
  if(NOT EXISTS ${sav})
    message(FATAL_ERROR "the demo wrote no battery file ${sav}")
  endif()
  file(SIZE ${sav} size)
  file(READ ${sav} head LIMIT 3 HEX)
  if(NOT size EQUAL 8192 OR NOT head STREQUAL "5450${expected}")
    message(FATAL_ERROR "battery file: ${size} bytes starting ${head}; expected 8192 bytes starting 5450${expected}")
  endif()
endfunction()

foreach(boot 01 02)
  run_game(0 "Loaded ROM: [^\n]*tinplate-demo\\.gb" ${GAME} --headless --limit-frames 40 --dump-frames 30,31
    --screenshot-prefix ${WORK}/boot${boot} --save-dir ${WORK}/save)
  boot_count(${boot})
endforeach()

frame_pixels(${WORK}/boot01_00030.ppm first)
frame_pixels(${WORK}/boot01_00031.ppm next)
string(SUBSTRING "${first}" 0 6 corner)
string(REPEAT "${corner}" 23040 one_colour)
if(first STREQUAL one_colour)
  message(FATAL_ERROR "frame 30 is one colour (${corner}) all over")
endif()
if(first STREQUAL next)
  message(FATAL_ERROR "frames 30 and 31 are the same: the picture does not scroll")
endif()
# The same boot draws the same frames: the second run saw the same game.
frame_pixels(${WORK}/boot02_00030.ppm again)
if(NOT again STREQUAL first)
  message(FATAL_ERROR "frame 30 differs between the two boots")
endif()

# The chime is heard: the game's own audio capture carries channel 1's 512 Hz
# square, loud, from the first frames on (0.05 s to 0.3 s is judged).
file(MAKE_DIRECTORY ${WORK}/sound)
execute_process(COMMAND ${GAME} --headless --limit-frames 70 --debug-audio --debug-audio-seconds 1
  --save-dir ${WORK}/sound WORKING_DIRECTORY ${WORK}/sound RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "Debug capture complete\\. Wrote 44100 samples")
  message(FATAL_ERROR "audio capture run: exit ${code}\nstdout: ${out}\nstderr: ${err}")
endif()
execute_process(COMMAND ${TONE_CHECK} ${WORK}/sound/debug_audio.raw 2205 11025 RESULT_VARIABLE code
  OUTPUT_VARIABLE tone ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT tone MATCHES "frequency=([0-9.]+) peak=([0-9]+)")
  message(FATAL_ERROR "tone_check failed: ${tone}${err}")
endif()
if(CMAKE_MATCH_1 LESS 500 OR CMAKE_MATCH_1 GREATER 524 OR CMAKE_MATCH_2 LESS 4000)
  message(FATAL_ERROR "the chime should be a loud 512 Hz tone; the capture shows ${tone}")
endif()

get_filename_component(game_name ${GAME} NAME)
file(COPY ${GAME} DESTINATION ${WORK}/alone)
run_game(1 "No ROM file selected\\. Exiting\\." ${WORK}/alone/${game_name} --headless --limit-frames 1
  --save-dir ${WORK}/save)
file(COPY ${GAME} DESTINATION ${WORK}/foreign)
file(WRITE ${WORK}/foreign/tinplate-demo.gb "not the demo")
run_game(1 "is not the one TinplateDemo was generated from" ${WORK}/foreign/${game_name} --headless
  --limit-frames 1 --save-dir ${WORK}/save)
boot_count(02)
