# JUCE's modules, compiled once per build in two static libraries of our own:
#   qv_juce_base  core, events, data structures, audio basics: all that the
#                 effect frame and the engine may use (no drawing, no windows)
#   qv_juce       the rest the shell, editor, tools and deliverables use:
#                 plug-in hosting and processors, widgets, drawing, and on
#                 Linux the devices, file formats and utilities of the
#                 standalone application
# Debian's module targets are interface libraries whose sources travel with
# every link, so linking them into two libraries would compile core twice:
# qv_compile_juce_modules takes each module's sources and usage requirements
# into one target instead, and leaves the modules it depends on to the target
# it links.

function(qv_compile_juce_modules target)
  get_property(_modules GLOBAL PROPERTY _juce_module_names)
  foreach(_mod ${ARGN})
    get_target_property(_sources ${_mod} INTERFACE_SOURCES)
    if(WIN32 AND _mod STREQUAL "juce_graphics")
      set(_sources ${QV_GRAPHICS_WITHOUT_CODECS})
    endif()
    target_sources(${target} PRIVATE ${_sources})
    # Generator expressions, so that the modules' own (configuration
    # dependent) definitions pass through unsplit.
    target_compile_definitions(${target} PUBLIC $<TARGET_PROPERTY:${_mod},INTERFACE_COMPILE_DEFINITIONS>)
    target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${_mod},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PUBLIC $<TARGET_PROPERTY:${_mod},INTERFACE_COMPILE_OPTIONS>)
    get_target_property(_libs ${_mod} INTERFACE_LINK_LIBRARIES)
    if(_libs)
      foreach(_lib ${_libs})
        string(REGEX REPLACE "^juce::" "" _bare "${_lib}")
        if(NOT _bare IN_LIST _modules)
          target_link_libraries(${target} PUBLIC ${_lib})
        endif()
      endforeach()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
endfunction()

# Windows: Debian's JUCE has its bundled zlib, libpng and libjpeg removed.
# zlib comes from Debian's MinGW package; the two image codecs are left out
# (the Windows module draws nothing): the graphics module's unit file is
# JUCE's own with its two loaders replaced by formats that read nothing.
if(WIN32)
  set(_unit ${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp)
  file(READ ${_unit} _text)
  set(_loaders "#include \"image_formats/juce_JPEGLoader.cpp\"\n#include \"image_formats/juce_PNGLoader.cpp\"\n")
  string(FIND "${_text}" "${_loaders}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${_unit} does not include its image loaders as expected")
  endif()
  string(REPLACE "${_loaders}" "#include \"${CMAKE_SOURCE_DIR}/cmake/windows/NoImageCodecs.cpp\"\n" _text "${_text}")
  set(QV_GRAPHICS_WITHOUT_CODECS ${CMAKE_BINARY_DIR}/juce/juce_graphics_without_codecs.cpp)
  file(CONFIGURE OUTPUT ${QV_GRAPHICS_WITHOUT_CODECS} CONTENT "${_text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_unit})
  set_source_files_properties(${QV_GRAPHICS_WITHOUT_CODECS} PROPERTIES
    INCLUDE_DIRECTORIES ${JUCE_MODULES_DIR}/juce_graphics
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows/NoImageCodecs.cpp)
endif()

add_library(qv_juce_base STATIC)
qv_compile_juce_modules(qv_juce_base juce_core juce_events juce_data_structures juce_audio_basics)

# The module configuration every target compiles against.
target_compile_definitions(qv_juce_base
  PUBLIC
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(qv_juce_base PUBLIC
  juce::juce_recommended_config_flags
  juce::juce_recommended_warning_flags)
target_include_directories(qv_juce_base PUBLIC ${CMAKE_SOURCE_DIR})
if(WIN32)
  target_link_libraries(qv_juce_base PUBLIC z)
endif()
# GCC 12 reports many false dangling pointers inside JUCE's listener lists.
target_compile_options(qv_juce_base PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

set(QV_JUCE_MODULES juce_audio_processors juce_gui_extra juce_gui_basics juce_graphics)
if(NOT WIN32)
  list(APPEND QV_JUCE_MODULES juce_audio_utils juce_audio_devices juce_audio_formats)
endif()
add_library(qv_juce STATIC)
qv_compile_juce_modules(qv_juce ${QV_JUCE_MODULES})
target_link_libraries(qv_juce PUBLIC qv_juce_base)
if(NOT WIN32)
  # Debian's JUCE decodes images with the system libpng and libjpeg; JUCE's
  # own juce_add_* targets link these, a plain library has to ask for them.
  target_link_libraries(qv_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  # JUCE's JACK backend for the standalone application, its client named
  # after the product; it loads libjack at run time. Only the devices
  # module reads these.
  set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp
    TARGET_DIRECTORY qv_juce PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK=1;JUCE_JACK_CLIENT_NAME=\"Orlent Tarvelo Lite\"")
endif()

# A static library of our own code in one layer, with hidden symbols like
# JUCE's. Usage: qv_layer(NAME [sources...]).
function(qv_layer name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
endfunction()

# Fails the configure when a layer comes to link a library it must not reach
# (directly or through the layers it links): the arrows point down only.
function(qv_forbid_links target)
  set(_seen "")
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen OR NOT TARGET ${_t})
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_libs ${_t} INTERFACE_LINK_LIBRARIES)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_own ${_t} LINK_LIBRARIES)
      if(_own)
        list(APPEND _libs ${_own})
      endif()
    endif()
    foreach(_lib ${_libs})
      if(_lib IN_LIST ARGN)
        message(FATAL_ERROR "${target} reaches ${_lib} (through ${_t}): that arrow points up")
      endif()
      list(APPEND _todo ${_lib})
    endforeach()
  endwhile()
endfunction()
