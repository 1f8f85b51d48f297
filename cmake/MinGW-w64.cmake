# Cross-building for Windows x64 with Debian's MinGW-w64 (GCC 12, the posix
# thread variant, which std::thread needs):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake ...
# scripts/build-windows.sh uses it. The C and C++ runtimes and winpthreads are
# linked statically, so the built module imports Windows' own DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Debian's JUCE CMake package (and its juceaide) live on the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()
# Its package sits under the build machine's own multiarch folder, which a
# search for another system does not look in.
if(NOT JUCE_DIR)
  file(GLOB _qv_juce_dirs /usr/lib/*/cmake/JUCE-7.0.5)
  if(_qv_juce_dirs)
    list(GET _qv_juce_dirs 0 _qv_juce_dir)
    set(JUCE_DIR ${_qv_juce_dir} CACHE PATH "Debian's JUCE CMake package")
  endif()
endif()
