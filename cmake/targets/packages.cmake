# Debian packages by CPack, one per install component (install.cmake):
#   libtessic-vtool0     the shared library (runtime)
#   libtessic-line1      the line analysis with its C interface (line)
#   libtessic-vtool-dev  headers, CMake package, pkg-config file (development)
#   tessic-vtool         the program, its pages, completion, unit, documents
#   python3-tessic       the Python package tessic over libtessic_line (python)
# Built from a tree configured with the prefix /usr (scripts/ci.d/70-packages.sh):
#   cmake -S . -B build/package -DCMAKE_INSTALL_PREFIX=/usr ... && cpack --config build/package/CPackConfig.cmake
if(NOT TESSIC_BUILD_HOST OR WIN32)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessic-vtool)
set(CPACK_PACKAGE_VENDOR "the tessic_vtool developers")
set(CPACK_PACKAGE_CONTACT "the tessic_vtool developers <developers@tessic-vtool.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime line development program python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies from the binaries (dpkg-shlibdeps), the library's
# shlibs file and ldconfig trigger, and each package's dependency on the
# library at this very version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The program's own library is found in the build tree; its dependency
# comes from the component's (the exact version), not from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtessic-vtool${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig by dpkg's trigger, not by maintainer scripts calling it (which
# CPack would write otherwise).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/triggers
    ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "caller-ID FSK, DTMF and AGC analysis of a telephone line
The library a call-recording host loads to analyse the audio of one
telephone line: on-hook caller ID sent as 1200 bit/s FSK (Bell 202 and
V.23), the 16 DTMF keys and an automatic gain control, block by block, while
following the line's events. It exports one factory, create_tessic_vtool.")

set(CPACK_DEBIAN_LINE_PACKAGE_NAME libtessic-line1)
set(CPACK_DEBIAN_LINE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LINE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/triggers
    ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/postrm)
set(CPACK_DEBIAN_LINE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LINE_DEPENDS runtime)
set(CPACK_COMPONENT_LINE_DESCRIPTION "line analysis of a telephone line with a C interface
libtessic_line analyses the audio of one telephone line as it comes, over
libtessic_vtool: caller-ID messages parsed, with their fields and burst
measurements, caller IDs sent as DTMF keys, keys, line events and masked
spans, as typed events or JSON lines, through the C interface of
tessic_line.h.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessic-vtool-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime line)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "caller-ID FSK, DTMF and AGC analysis of a telephone line (development files)
The headers tessic_vtool.h and tessic_line.h, the CMake package
(find_package(tessic_vtool)) and the pkg-config file (pkg-config
tessic_vtool) to build a host of the library libtessic_vtool, or of the
line analysis libtessic_line.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tessic-vtool)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_PROGRAM_DEPENDS runtime)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "caller ID, DTMF keys and levelled audio from telephone-line recordings
tessic-vtool analyses recordings (analyze) and live lines from an ALSA
capture device (listen) through libtessic_vtool: caller-ID messages with
their fields and burst measurements, DTMF keys, levelled copies, HTML call
reports. It also writes test calls (synth) and shows a demonstration
(demo). A systemd template unit runs listen as a service per device.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tessic)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
# NumPy makes reading recordings faster, soundfile reads other formats.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-soundfile")
# Byte-compiled at installation and cleaned at removal, as Debian's Python
# packages are (py3compile, py3clean).
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/python/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PYTHON_DEPENDS line)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "line analysis of a telephone line in Python
The Python package tessic over libtessic_line (ctypes): tessic.analyze()
gives the events of a recording (WAV of PCM, float, A-law or mu-law at any
rate; other formats through python3-soundfile) as the dicts of the JSON
lines tessic-vtool prints, and tessic.Line takes a line's audio as it
comes, from bytes, arrays or NumPy arrays.")

include(CPack)
