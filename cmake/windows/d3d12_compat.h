// mingw-w64 10's d3d12.h lacks the pointer type of D3D12SerializeRootSignature
// that ImGui's Direct3D 12 backend looks the function up with.
#pragma once
#include <d3d12.h>

typedef HRESULT(WINAPI* PFN_D3D12_SERIALIZE_ROOT_SIGNATURE)(const D3D12_ROOT_SIGNATURE_DESC* desc,
                                                            D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
                                                            ID3DBlob** error_blob);
