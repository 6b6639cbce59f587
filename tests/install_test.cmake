# Installs the build into a scratch prefix and checks that the programs and
# their data land where the desktop and the programs look for them.
# Run: cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> [-DGUI=ON] -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()

set(expected
  bin/corvane-convert
  share/corvane/setting/Zune.xml
  share/corvane/setting/Data.xml)
if(GUI)
  list(APPEND expected
    bin/corvane
    share/corvane/Vovuv.skf
    share/corvane/help/help.html
    share/applications/corvane.desktop
    share/icons/hicolor/256x256/apps/corvane.png)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Nothing of the data goes beside the programs.
if(EXISTS "${PREFIX}/bin/setting")
  message(FATAL_ERROR "settings installed beside the programs")
endif()

# The installed converter finds the installed profiles.
execute_process(COMMAND "${PREFIX}/bin/corvane-convert" --list-profiles
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed corvane-convert could not list the profiles: ${err}")
endif()
string(FIND "${out}" "Zune" at)
if(at EQUAL -1)
  message(FATAL_ERROR "installed profiles not found:\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
