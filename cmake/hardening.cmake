# Debian's hardening for what velmo ships, on Linux: what `dpkg-buildflags`
# gives with hardening=+all (stack protector, fortified functions in
# optimised builds, format-security errors, PIE, read-only relocations bound
# at start-up), and control-flow protection where the processor has it.
# Applied to the viewer's own targets only: the sanitized copies in tests/
# and the fuzz build compile the sources again with the sanitizers' flags,
# which _FORTIFY_SOURCE's checked functions would hide from them.
option(VELMO_HARDENING "Build the viewer with Debian's hardening flags (Linux)" ON)

set(VELMO_HARDENING_COMPILE_OPTIONS "")
set(VELMO_HARDENING_LINK_OPTIONS "")
if(VELMO_HARDENING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(VELMO_HARDENING_COMPILE_OPTIONS -Wformat -Werror=format-security)
  foreach(flag -fstack-protector-strong -fcf-protection)
    string(MAKE_C_IDENTIFIER "VELMO_HAVE${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND VELMO_HARDENING_COMPILE_OPTIONS ${flag})
    endif()
  endforeach()
  # glibc's checked functions need the optimiser (and warn without it); a
  # compiler that defines the macro itself is overridden, not redefined.
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  list(APPEND VELMO_HARDENING_COMPILE_OPTIONS
    "$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
  set(VELMO_HARDENING_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)
endif()

# Hardens TARGETS: their compile options, and for executables their link.
function(velmo_harden)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${VELMO_HARDENING_COMPILE_OPTIONS})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${VELMO_HARDENING_LINK_OPTIONS})
    endif()
  endforeach()
endfunction()
