# Dear ImGui 1.86 from Debian's source package, built with 32-bit characters
# (emoji and everything past U+FFFF) and the FreeType rasteriser.
if(NOT EXISTS ${VARNOLT_IMGUI_DIR}/imgui.h)
  message(FATAL_ERROR "Dear ImGui not found in ${VARNOLT_IMGUI_DIR}; run scripts/setup.sh")
endif()
add_library(imgui STATIC
  ${VARNOLT_IMGUI_DIR}/imgui.cpp
  ${VARNOLT_IMGUI_DIR}/imgui_draw.cpp
  ${VARNOLT_IMGUI_DIR}/imgui_tables.cpp
  ${VARNOLT_IMGUI_DIR}/imgui_widgets.cpp
  ${VARNOLT_IMGUI_DIR}/imgui_demo.cpp
  ${VARNOLT_IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
  ${VARNOLT_IMGUI_DIR}/backends/imgui_impl_glfw.cpp
  ${VARNOLT_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
# The GPU renderer's backend: Direct3D 12 on Windows, Vulkan elsewhere.
if(WIN32)
  target_sources(imgui PRIVATE ${VARNOLT_IMGUI_DIR}/backends/imgui_impl_dx12.cpp)
  set_source_files_properties(${VARNOLT_IMGUI_DIR}/backends/imgui_impl_dx12.cpp PROPERTIES
    COMPILE_OPTIONS "-include;${CMAKE_SOURCE_DIR}/cmake/windows/d3d12_compat.h")
  set(imgui_gpu VarnoltDirect3D)
else()
  target_sources(imgui PRIVATE ${VARNOLT_IMGUI_DIR}/backends/imgui_impl_vulkan.cpp)
  set(imgui_gpu Vulkan::Vulkan)
endif()
target_include_directories(imgui SYSTEM PUBLIC ${VARNOLT_IMGUI_DIR} ${VARNOLT_IMGUI_DIR}/backends ${VARNOLT_IMGUI_DIR}/misc/freetype)
target_compile_definitions(imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE IMGUI_DISABLE_OBSOLETE_FUNCTIONS
  $<$<CONFIG:Debug>:IMGUI_DEBUG_PARANOID>)
target_link_libraries(imgui PUBLIC PkgConfig::FREETYPE PkgConfig::GLFW ${imgui_gpu} OpenGL::GL ${CMAKE_DL_LIBS})
# ImGui 1.86's bundled GL loader indexes its 53-entry proc array with 54
# names (the union holding it is large enough); keep UBSan's bounds check
# off for that one file.
if(VARNOLT_SANITIZE)
  set_source_files_properties(${VARNOLT_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
endif()
