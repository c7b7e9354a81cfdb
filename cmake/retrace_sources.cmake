# The sources of the demo library: every subsystem, without the hosts that
# have builds of their own (the SDL2 window, the web page) and without main.
# Both the native build and the WebAssembly build (web/) take them from here.
function(retrace_library_sources out root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${root}/src/core/*.cpp
    ${root}/src/host/*.cpp
    ${root}/src/gfx/*.cpp
    ${root}/src/scenes/*.cpp
    ${root}/src/music/*.cpp
    ${root}/src/run/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/host/(realtime|web)/")
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
