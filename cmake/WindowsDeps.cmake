# Windows: the dependencies are static libraries in the prefix that
# scripts/windows-deps.sh builds. Each gets the imported target name the Linux
# build takes from pkg-config, so the subsystems' CMake files stay the same.
if(NOT EXISTS ${VARNOLT_WINDOWS_PREFIX}/include/libssh/libssh.h)
  message(FATAL_ERROR "Windows dependencies not found in ${VARNOLT_WINDOWS_PREFIX}; run scripts/windows.sh")
endif()

# varnolt_windows_dep(<target> [LIBS <archive name>] [DEFINES ...] [INCLUDES ...] [LINK <targets, system libraries>])
function(varnolt_windows_dep target)
  cmake_parse_arguments(D "" "" "LIBS;DEFINES;INCLUDES;LINK" ${ARGN})
  set(archives)
  foreach(name ${D_LIBS})
    find_library(VARNOLT_WINDOWS_LIB_${name} NAMES lib${name}.a REQUIRED
                 PATHS ${VARNOLT_WINDOWS_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    list(APPEND archives ${VARNOLT_WINDOWS_LIB_${name}})
  endforeach()
  # One archive: an imported static library, so that CMake orders it before
  # what it needs on the link line (libssh before libcrypto).
  if(archives)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${archives})
  else()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
  endif()
  target_include_directories(${target} SYSTEM INTERFACE ${VARNOLT_WINDOWS_PREFIX}/include ${D_INCLUDES})
  target_link_libraries(${target} INTERFACE ${D_LINK})
  target_compile_definitions(${target} INTERFACE ${D_DEFINES})
endfunction()

# Windows 10 is the oldest system the program supports; saying so once keeps
# Asio and the Windows headers from assuming Windows 7 and lets every file see
# the same API set.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)

set(prefix ${VARNOLT_WINDOWS_PREFIX})
varnolt_windows_dep(OpenSSL::Crypto LIBS crypto LINK ws2_32 crypt32 bcrypt user32 advapi32)
varnolt_windows_dep(VarnoltZlib LIBS z)
varnolt_windows_dep(PkgConfig::LIBSSH LIBS ssh DEFINES LIBSSH_STATIC=1 LINK OpenSSL::Crypto VarnoltZlib ws2_32 iphlpapi)
# Asio's sockets, for everything that links the SSH code: its acceptors (the
# forwards' listeners) take AcceptEx from mswsock.
add_library(VarnoltAsio INTERFACE)
target_link_libraries(VarnoltAsio INTERFACE ws2_32 mswsock)
target_link_libraries(PkgConfig::LIBSSH INTERFACE VarnoltAsio)
varnolt_windows_dep(PkgConfig::GLFW LIBS glfw3 LINK gdi32 user32 shell32)
varnolt_windows_dep(PkgConfig::FREETYPE LIBS freetype INCLUDES ${prefix}/include/freetype2 LINK VarnoltZlib)
varnolt_windows_dep(PkgConfig::SODIUM LIBS sodium DEFINES SODIUM_STATIC=1 LINK advapi32)
varnolt_windows_dep(PkgConfig::ARGON2 LIBS argon2)
varnolt_windows_dep(PkgConfig::UTF8PROC LIBS utf8proc DEFINES UTF8PROC_STATIC=1)
# toml++ as a header-only library (Debian's Linux package is a shared one).
varnolt_windows_dep(PkgConfig::TOMLPP DEFINES TOML_HEADER_ONLY=1)
varnolt_windows_dep(OpenGL::GL LINK opengl32)
# The GPU renderer: Direct3D 12 (its shaders are compiled when it starts).
# d3d12.dll, dxgi.dll and d3dcompiler_47.dll are loaded when it starts, not
# imported, so the program starts without them (on OpenGL). The interface
# methods that return a structure (descriptor handles, heap descriptions)
# must be declared the way Windows' own ABI passes it: by a hidden pointer,
# which mingw-w64's headers do only with this definition.
varnolt_windows_dep(VarnoltDirect3D LINK dxguid DEFINES WIDL_EXPLICIT_AGGREGATE_RETURNS)

find_package(Threads REQUIRED)
if(VARNOLT_TESTS)
  find_package(GTest REQUIRED CONFIG PATHS ${prefix} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
