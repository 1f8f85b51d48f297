add_library(qv_core STATIC)

target_link_libraries(qv_core
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_audio_basics
    juce::juce_gui_extra
    juce::juce_gui_basics
    juce::juce_graphics
    juce::juce_data_structures
    juce::juce_events
    juce::juce_core
  PUBLIC
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

target_compile_definitions(qv_core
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

# Consumers compile against the same module configuration as the library.
target_compile_definitions(qv_core INTERFACE
  $<TARGET_PROPERTY:qv_core,COMPILE_DEFINITIONS>)
target_include_directories(qv_core INTERFACE
  $<TARGET_PROPERTY:qv_core,INCLUDE_DIRECTORIES>)
target_include_directories(qv_core PUBLIC ${CMAKE_SOURCE_DIR})

set_target_properties(qv_core PROPERTIES
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# GCC 12 reports many false dangling pointers inside JUCE's listener lists.
target_compile_options(qv_core PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

# Debian's JUCE decodes images with the system libpng and libjpeg; JUCE's own
# juce_add_* targets link these, a plain library has to ask for them.
target_link_libraries(qv_core PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
