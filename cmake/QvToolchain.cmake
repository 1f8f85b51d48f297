# Compiler launcher, warnings and sanitizers shared by every target.
find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(QV_SANITIZE)
  set(_qv_san "-fsanitize=${QV_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(QV_BUILD_FUZZ)
    list(APPEND _qv_san -fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${_qv_san})
  add_link_options("-fsanitize=${QV_SANITIZE}")
endif()

# Warnings for our own code only (JUCE's sources get JUCE's own flags).
set(QV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
function(qv_warnings target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
endfunction()
