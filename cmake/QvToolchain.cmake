# Compiler launcher, warnings and sanitizers shared by every target.
find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Sanitizers apply to the whole build (JUCE's modules included), so the core
# library and everything linking it agree on the instrumentation.
#   QV_SANITIZE=address,undefined  AddressSanitizer + UndefinedBehaviorSanitizer
#   QV_SANITIZE=thread             ThreadSanitizer
# QV_BUILD_FUZZ adds libFuzzer's coverage instrumentation to everything and
# builds the fuzz targets (fuzz/), which alone link libFuzzer's main.
if(QV_BUILD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QV_BUILD_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()

if(QV_SANITIZE)
  if(NOT QV_SANITIZE MATCHES "^(address|undefined|address,undefined|undefined,address|thread)$")
    message(FATAL_ERROR "QV_SANITIZE must be address,undefined or thread (got '${QV_SANITIZE}')")
  endif()
  if(QV_SANITIZE MATCHES "thread" AND QV_BUILD_FUZZ)
    message(FATAL_ERROR "the fuzz targets are built with address,undefined, not thread")
  endif()
  set(_qv_san -fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer)
  if(QV_SANITIZE MATCHES "undefined")
    # Every finding is fatal, so a test or fuzz run cannot pass over one.
    # float-divide-by-zero is off: inf/NaN are handled values on the audio path.
    # Signed overflow alone recovers, so that fuzz/ubsan.supp can name the one
    # inside JUCE; the scripts run with halt_on_error=1, which stops on every
    # report that is not suppressed.
    list(APPEND _qv_san -fno-sanitize-recover=all -fsanitize-recover=signed-integer-overflow
         -fno-sanitize=float-divide-by-zero)
  endif()
  add_compile_options(${_qv_san})
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()
if(QV_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# In a sanitizer build, JUCE's modules that no test or fuzz target runs
# (drawing, widgets, devices, file formats) are compiled plainly at -O0: they
# are only linked, and instrumented juce_gui_basics alone costs 2.5 minutes on
# a 2-core machine. The modules on the audio, state and message paths (core,
# events, data structures, audio basics and processors) stay instrumented, at
# QV_SANITIZE_JUCE_OPT (-O0 compiles them in less than half the time; our own
# code keeps the build type's level).
option(QV_SANITIZE_ALL_MODULES "Instrument every JUCE module in a sanitizer build" OFF)
set(QV_SANITIZE_JUCE_OPT "-O0" CACHE STRING "Optimisation of JUCE's instrumented modules in a sanitizer build")
set(QV_COLD_JUCE_MODULES juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_utils juce_audio_devices juce_audio_formats)
set(QV_HOT_JUCE_MODULES juce_core juce_events juce_data_structures
    juce_audio_basics juce_audio_processors)
function(qv_sanitizer_juce_flags)
  foreach(_mod ${QV_HOT_JUCE_MODULES})
    file(GLOB _srcs ${JUCE_MODULES_DIR}/${_mod}/${_mod}*.cpp)
    set_source_files_properties(${_srcs} DIRECTORY ${CMAKE_SOURCE_DIR}
      PROPERTIES COMPILE_OPTIONS "${QV_SANITIZE_JUCE_OPT}")
  endforeach()
  if(NOT QV_SANITIZE_ALL_MODULES)
    foreach(_mod ${QV_COLD_JUCE_MODULES})
      file(GLOB _srcs ${JUCE_MODULES_DIR}/${_mod}/${_mod}*.cpp)
      set_source_files_properties(${_srcs} DIRECTORY ${CMAKE_SOURCE_DIR}
        PROPERTIES COMPILE_OPTIONS "-O0;-g0;-fno-sanitize=all")
    endforeach()
  endif()
endfunction()
if(QV_SANITIZE OR QV_BUILD_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qv_sanitizer_juce_flags)
endif()

# Warnings for our own code only (JUCE's sources get JUCE's own flags).
set(QV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
function(qv_warnings target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
endfunction()
