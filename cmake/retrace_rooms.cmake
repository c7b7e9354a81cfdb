# The rooms of src/, each a library that links only the rooms below it.
#
# A room's headers are reached through a folder of its own in the build tree
# (build/rooms/<target>/), which holds links to that room's headers and nothing
# else. A room sees its own headers and those of the rooms it links (they come
# along as usage requirements), so an include that runs upward, or sideways
# into a room it does not link, fails to build.
#
#   retrace_room(<target> DIR <folder under src/> SOURCES <files under src/>...
#                [HEADERS <files under src/>...] [EXCLUDE <files under src/>...]
#                [LINKS <targets>...])
#
# HEADERS defaults to every .h under DIR (subfolders too), less EXCLUDE.
# RETRACE_SRC_ROOT names src/ where the including project is not this one.
# With RETRACE_ROOMS_COLLECT set, no library is made: the sources only go
# into the global property RETRACE_ROOM_SOURCES (the WebAssembly build and
# the fuzzing build compile them as one library).

function(retrace_room target)
  cmake_parse_arguments(PARSE_ARGV 1 room "" "DIR" "SOURCES;HEADERS;EXCLUDE;LINKS")
  set(src ${RETRACE_SRC_ROOT})
  if(NOT src)
    set(src ${CMAKE_SOURCE_DIR}/src)
  endif()
  set(sources)
  foreach(file ${room_SOURCES})
    list(APPEND sources ${src}/${file})
  endforeach()
  if(RETRACE_ROOMS_COLLECT)
    set_property(GLOBAL APPEND PROPERTY RETRACE_ROOM_SOURCES ${sources})
    return()
  endif()

  if(NOT room_HEADERS)
    file(GLOB_RECURSE found RELATIVE ${src} CONFIGURE_DEPENDS ${src}/${room_DIR}/*.h)
    set(room_HEADERS ${found})
  endif()
  if(room_EXCLUDE)
    list(REMOVE_ITEM room_HEADERS ${room_EXCLUDE})
  endif()
  set(include_root ${CMAKE_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${include_root})
  foreach(header ${room_HEADERS})
    get_filename_component(folder ${include_root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${src}/${header} ${include_root}/${header} SYMBOLIC)
  endforeach()

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${include_root})
    target_link_libraries(${target} PUBLIC ${room_LINKS})
    retrace_code(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${include_root})
    target_link_libraries(${target} INTERFACE ${room_LINKS})
  endif()
endfunction()

# The demo and the layers around it, lowest first. The window front end,
# which needs SDL2, is a room of its own folder (src/frontends/window).
macro(retrace_define_rooms)
  # The embedded-data interface; the data itself is compiled from assets/.
  retrace_room(retrace_assets_interface DIR assets)
  # What the processor offers for the few loops with a wider form.
  retrace_room(retrace_processor DIR gfx HEADERS gfx/cpu.h)
  retrace_room(retrace_gfx DIR gfx
    SOURCES gfx/lines.cpp gfx/pictures.cpp gfx/random.cpp
    EXCLUDE gfx/cpu.h
    LINKS retrace_processor retrace_assets)
  # The virtual PC: the machine, its port bus and devices, the video BIOS.
  retrace_room(retrace_pc DIR pc
    SOURCES pc/bios.cpp pc/machine.cpp pc/sound_card.cpp
    LINKS retrace_processor retrace_assets)
  # The demo's display and DOS-style services on that PC.
  retrace_room(retrace_host DIR host
    SOURCES host/display.cpp host/dos.cpp
    LINKS retrace_pc)
  retrace_room(retrace_music DIR music
    SOURCES music/driver.cpp music/effects.cpp music/loader.cpp music/music.cpp music/player.cpp
            music/render.cpp music/tables.cpp
    LINKS retrace_host retrace_pc retrace_assets)
  # The clock's record alone: the scenes read it, the core runs it.
  retrace_room(retrace_clock_record DIR core HEADERS core/demo_clock.h)
  retrace_room(retrace_scene_frame DIR scenes
    SOURCES scenes/scene_window.cpp
    HEADERS scenes/scene_context.h scenes/scene_window.h
    LINKS retrace_clock_record retrace_gfx retrace_host)
  foreach(scene brush closing rotation snake sprites tunnel twin)
    retrace_room(retrace_scene_${scene} DIR scenes/${scene}
      SOURCES scenes/${scene}/${scene}.cpp
      LINKS retrace_scene_frame retrace_gfx retrace_assets)
  endforeach()
  retrace_room(retrace_scene_light DIR scenes/light
    SOURCES scenes/light/light.cpp scenes/light/relief.cpp
    LINKS retrace_scene_frame retrace_gfx retrace_assets)
  # Start-up, the show table, the clock, the drivers and fades, the opening.
  retrace_room(retrace_core DIR core
    SOURCES core/clock.cpp core/drivers.cpp core/fades.cpp core/opening.cpp core/sequence.cpp
            core/services.cpp
    EXCLUDE core/demo_clock.h
    LINKS retrace_clock_record retrace_scene_light retrace_scene_twin retrace_scene_tunnel
          retrace_scene_brush retrace_scene_sprites retrace_scene_snake retrace_scene_rotation
          retrace_scene_closing retrace_music retrace_host retrace_gfx retrace_pc)
  # Safe output files and the encoders; nothing of the show.
  retrace_room(retrace_capture DIR capture
    SOURCES capture/output_file.cpp capture/outputs.cpp capture/wav_file.cpp
    LINKS retrace_pc)
  # One show on one machine.
  retrace_room(retrace_run DIR run
    SOURCES run/host_setup.cpp run/paced_show.cpp run/session.cpp run/show_map.cpp run/snapshot.cpp
            run/timeline.cpp run/virtual_time.cpp
    LINKS retrace_core retrace_capture retrace_pc)
  # What every front end shows of a run: controls and overlay.
  retrace_room(retrace_watch DIR watch
    SOURCES watch/controls.cpp watch/overlay.cpp watch/study.cpp
    LINKS retrace_run retrace_core retrace_assets)
  # The front ends (the window's is in its own folder).
  retrace_room(retrace_command_line DIR frontends/cli
    SOURCES frontends/cli/options.cpp
    EXCLUDE frontends/cli/main.h
    LINKS retrace_run)
  retrace_room(retrace_headless DIR frontends/headless
    SOURCES frontends/headless/headless_show.cpp frontends/headless/show_output.cpp frontends/headless/study_command.cpp
    LINKS retrace_run retrace_capture retrace_watch)
endmacro()
