# The libraries of kestrune-verify and kestrune-gen, looked up once. Each
# tool names what it needs with kestrune_tool_requires(); when something is
# missing, the tool is skipped with a message naming the Debian packages,
# and kestrune itself builds as usual with the standard library alone.

find_package(CLI11 CONFIG QUIET)
find_path(FFTW3_INCLUDE_DIR fftw3.h)
find_library(FFTW3_LIBRARY fftw3)
find_path(PLPLOT_INCLUDE_DIR plplot.h PATH_SUFFIXES plplot)
find_library(PLPLOT_LIBRARY plplot)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(MATIO QUIET IMPORTED_TARGET matio)
  pkg_check_modules(SNDFILE QUIET IMPORTED_TARGET sndfile)
endif()
find_package(nlohmann_json 3 CONFIG QUIET)
find_package(tomlplusplus 3 CONFIG QUIET)
find_package(OpenSSL 1.1 QUIET COMPONENTS Crypto)

set(kestrune_have_CLI11 ${CLI11_FOUND})
set(kestrune_deb_CLI11 "CLI11 (Debian: libcli11-dev)")
if(FFTW3_INCLUDE_DIR AND FFTW3_LIBRARY)
  set(kestrune_have_FFTW3 TRUE)
endif()
set(kestrune_deb_FFTW3 "FFTW3 (Debian: libfftw3-dev)")
if(PLPLOT_INCLUDE_DIR AND PLPLOT_LIBRARY)
  set(kestrune_have_PLPLOT TRUE)
endif()
set(kestrune_deb_PLPLOT "PLplot (Debian: libplplot-dev plplot-driver-cairo)")
set(kestrune_have_MATIO ${MATIO_FOUND})
set(kestrune_deb_MATIO "libmatio (Debian: libmatio-dev, and pkg-config)")
set(kestrune_have_JSON ${nlohmann_json_FOUND})
set(kestrune_deb_JSON "nlohmann-json (Debian: nlohmann-json3-dev)")
set(kestrune_have_TOML ${tomlplusplus_FOUND})
set(kestrune_deb_TOML "toml++ (Debian: libtomlplusplus-dev)")
if(TARGET OpenSSL::Crypto)
  set(kestrune_have_CRYPTO TRUE)
endif()
set(kestrune_deb_CRYPTO "OpenSSL's libcrypto (Debian: libssl-dev)")

# kestrune_tool_requires(TOOL DEP...): sets TOOL_missing in the caller to
# the missing DEPs (CLI11 FFTW3 PLPLOT MATIO JSON TOML CRYPTO), empty when none is. When
# one is, it warns and defines a target TOOL that, asked for by name
# (--target TOOL), fails with the reason rather than with "no rule to make
# target"; the default build leaves it.
function(kestrune_tool_requires tool)
  set(missing "")
  foreach(dep IN LISTS ARGN)
    if(NOT kestrune_have_${dep})
      list(APPEND missing "${kestrune_deb_${dep}}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(WARNING "${tool} is skipped: missing ${missing}. kestrune itself is built as usual.")
    add_custom_target(${tool}
      COMMAND ${CMAKE_COMMAND} -E echo "${tool} was skipped: missing ${missing}. Install them (scripts/install-deps.sh) and configure again."
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endif()
  set(${tool}_missing "${missing}" PARENT_SCOPE)
endfunction()
