// Included first into ImGui's Direct3D 12 backend.
//
// mingw-w64 10's d3d12.h lacks the pointer type of D3D12SerializeRootSignature
// that the backend looks the function up with.
//
// The shader compiler is looked up when the renderer starts, not imported:
// a system (or a Wine build) without d3dcompiler_47.dll must still start the
// program, on the OpenGL renderer (src/shell/renderer_dx12.cpp defines the
// function the backend's calls are renamed to).
#pragma once
#include <d3d12.h>
#include <d3dcompiler.h>

typedef HRESULT(WINAPI* PFN_D3D12_SERIALIZE_ROOT_SIGNATURE)(const D3D12_ROOT_SIGNATURE_DESC* desc,
                                                            D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
                                                            ID3DBlob** error_blob);

extern "C" HRESULT WINAPI varnolt_d3d_compile(const void* data, SIZE_T data_size, const char* filename,
                                              const D3D_SHADER_MACRO* defines, ID3DInclude* include,
                                              const char* entrypoint, const char* target, UINT sflags, UINT eflags,
                                              ID3DBlob** shader, ID3DBlob** error_messages);
#define D3DCompile varnolt_d3d_compile
