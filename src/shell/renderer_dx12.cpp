// The "gpu" renderer on Windows: Direct3D 12 through ImGui's DX12 backend on
// the GLFW window's HWND. Frames run only on input, so one frame is in flight
// at a time: each frame waits for the previous one's fence before recording.
//
// d3d12.dll, dxgi.dll and d3dcompiler_47.dll are loaded here, not imported:
// without them the program still starts, on OpenGL. Before the window is
// shown, one small frame is drawn off screen and read back: an
// implementation that accepts every call but draws nothing (Wine 8's vkd3d
// on a Vulkan device without descriptor indexing rejects every descriptor
// table, so no texture, and so no text, is ever drawn) fails the start
// instead of leaving an empty window. A device removed later (a driver
// update, a reset after a hang) is made again with everything on it; when
// that fails too, the window goes to the other renderer.
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_4.h>
#include <imgui.h>
#include <imgui_impl_dx12.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "shell/renderer.h"

namespace varnolt::shell {

namespace {

// Two back buffers. The RTV heap holds one descriptor more than this count, and draws() places its
// check target at offset kBackBuffers, so that slot moves whenever this count changes.
constexpr UINT kBackBuffers = 2;
// One format for the swap chain, the check target and ImGui's backend. The start check reads bytes
// 0, 1 and 2 of a pixel as red, green and blue, which holds for this RGBA order.
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

// Prints the HRESULT as "0x" and eight zero-padded hex digits, so the 16-byte buffer fits it with
// its terminator. The call name is the source text that DX_TRY stringifies.
Error dx_error(const char* call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    return Error(std::string("Direct3D 12: ") + call + " вернул " + code);
}

// For functions returning Status only. The call is evaluated once, and on failure the function
// returns early. Objects already made stay in the members for release_device; draws() guards its
// locals with Held.
#define DX_TRY(call)                                                \
    do {                                                            \
        HRESULT dx_try_hr_ = (call);                                \
        if (FAILED(dx_try_hr_)) return dx_error(#call, dx_try_hr_); \
    } while (0)

// Nulls the pointer after releasing it, so a second release of the same member does nothing.
// release_device runs both from shutdown and from recreate and relies on this.
template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The system's Direct3D 12 libraries, loaded once and kept for the process.
struct Dx12Api {
    // Each pointer is null when its DLL or its export is missing; available() reports which one.
    PFN_D3D12_CREATE_DEVICE create_device = nullptr;
    decltype(&CreateDXGIFactory1) create_factory = nullptr;
    pD3DCompile compile = nullptr;
};

// The module is never freed, so the pointer stays valid for the process. The result is null when
// either the DLL or the export is missing; the cast goes through void* to reach the function
// pointer type.
template <class F>
F procedure(const wchar_t* dll, const char* name) {
    HMODULE module = LoadLibraryW(dll);
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// A function-local static, initialised once and thread-safe under C++11. Each library is tried
// only on the first call, and every later call returns the same table.
Dx12Api& api() {
    static Dx12Api a = [] {
        Dx12Api x;
        x.create_device = procedure<PFN_D3D12_CREATE_DEVICE>(L"d3d12.dll", "D3D12CreateDevice");
        x.create_factory = procedure<decltype(&CreateDXGIFactory1)>(L"dxgi.dll", "CreateDXGIFactory1");
        x.compile = procedure<pD3DCompile>(L"d3dcompiler_47.dll", "D3DCompile");
        return x;
    }();
    return a;
}

// The Present results that mean the device itself is gone. Any other failing Present result is not
// treated as a loss by render.
bool device_gone(HRESULT hr) {
    return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET || hr == DXGI_ERROR_DEVICE_HUNG ||
           hr == DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

// Calls come in this order: available, hint, init, then new_frame and render for each frame,
// fonts_changed as needed, and shutdown. A failure found in render only sets lost_; the next
// render makes the device again.
class Dx12Renderer final : public Renderer {
public:
    // No OpenGL context is made for the window, since DXGI presents to its HWND.
    void hint() override { glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API); }

    // Only checks that the three exports were found. No device is made here, so a machine without
    // a Direct3D 12 adapter passes this and fails later in init.
    Status available() override {
        const Dx12Api& a = api();
        if (!a.create_device) return Error("Direct3D 12: нет d3d12.dll");
        if (!a.create_factory) return Error("Direct3D 12: нет dxgi.dll");
        if (!a.compile) return Error("Direct3D 12: нет d3dcompiler_47.dll");
        return {};
    }

    // The order matters: the device exists before ImGui's DX12 backend, which takes device_ and
    // srv_heap_. draws() then checks the result. If init fails partway, glfw_ready_ and dx_ready_
    // tell shutdown what to undo.
    Status init(GLFWwindow* window) override {
        window_ = window;
        if (!glfwGetWin32Window(window)) return Error("Direct3D 12: у окна нет HWND");
        VARNOLT_TRY(create_device());
        if (!ImGui_ImplGlfw_InitForOther(window, true)) return Error("ImGui: не удалось подключить окно");
        glfw_ready_ = true;
        VARNOLT_TRY(start_backend());
        return draws();
    }

    // Resizes only when the size changed and both sides are positive, so a minimised window (0 x
    // 0) keeps its old buffers. wait_idle comes first because the GPU may still use the buffers
    // being released. ResizeBuffers with 0 and DXGI_FORMAT_UNKNOWN keeps the count and format.
    void new_frame() override {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        if (!lost_ && w > 0 && h > 0 && (w != width_ || h != height_)) {
            wait_idle();
            release_targets();
            const HRESULT hr =
                swap_chain_->ResizeBuffers(0, static_cast<UINT>(w), static_cast<UINT>(h), DXGI_FORMAT_UNKNOWN, 0);
            // Without its buffers the swap chain cannot be drawn to: a
            // removed device, or one that refused the size, is made again.
            if (FAILED(hr) || !create_targets()) lost_ = true;
            // Stored even when the resize failed, so it is not retried every frame; recreate reads
            // the size from the window again.
            width_ = w;
            height_ = h;
        }
        // While lost, the DX12 NewFrame is skipped, since the backend's objects belong to the old
        // device. The GLFW side still runs, so input keeps arriving.
        if (!lost_) ImGui_ImplDX12_NewFrame();
        ImGui_ImplGlfw_NewFrame();
    }

    // Waits first so the GPU is done with the old font texture before the backend drops it.
    void fonts_changed() override {
        // The backend makes its device objects, the font texture among them,
        // again in its next NewFrame.
        wait_idle();
        ImGui_ImplDX12_InvalidateDeviceObjects();
    }

    // When the device is lost, it is made again and nothing is drawn, so this frame's draw data is
    // dropped. An error comes only when the new device cannot be made or fails the check.
    Status render(ImDrawData* draw) override {
        if (lost_) {
            // This frame's layout is drawn by the new device next time.
            Status again = recreate();
            if (!again) return again.take_error().wrap("Direct3D 12: устройство потеряно и не создано заново");
            lost_ = false;
            return {};
        }
        const UINT index = swap_chain_->GetCurrentBackBufferIndex();
        // A null buffer is left when create_targets failed; the frame is skipped without an error.
        if (!targets_[index]) return {};
        // A command allocator must not be reset while the GPU still runs its lists. Waiting for
        // the last fence here keeps one frame in flight.
        wait_idle();
        if (FAILED(allocator_->Reset()) || FAILED(list_->Reset(allocator_, nullptr))) return lose();
        transition(targets_[index], D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
        // The clear colour is ImGui's window background, with alpha forced to 1.
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        const float clear[4] = {bg.x, bg.y, bg.z, 1.0f};
        list_->ClearRenderTargetView(target_views_[index], clear, 0, nullptr);
        list_->OMSetRenderTargets(1, &target_views_[index], FALSE, nullptr);
        // The heap with the font texture's descriptor is bound before the draw calls that sample
        // it.
        list_->SetDescriptorHeaps(1, &srv_heap_);
        ImGui_ImplDX12_RenderDrawData(draw, list_);
        transition(targets_[index], D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
        if (FAILED(list_->Close())) return lose();
        ID3D12CommandList* lists[] = {list_};
        queue_->ExecuteCommandLists(1, lists);
        // Sync interval 1 waits for one vertical blank, as describe() reports.
        const HRESULT presented = swap_chain_->Present(1, 0);
        // Signalled after Present with the next value; the following wait_idle waits for it.
        const HRESULT signalled = queue_->Signal(fence_, ++fence_value_);
        // The device counts as lost on any of three signs: a device-gone Present result, a failed
        // Signal, or a removed reason other than S_OK. lose() still returns success.
        if (device_gone(presented) || FAILED(signalled) || FAILED(device_->GetDeviceRemovedReason())) return lose();
        return {};
    }

    // The backend stops first (waiting for the GPU), then ImGui's GLFW side, then the device
    // objects. The cleared flags and nulled pointers make a second shutdown do nothing.
    void shutdown() override {
        stop_backend();
        if (glfw_ready_) ImGui_ImplGlfw_Shutdown();
        glfw_ready_ = false;
        release_device();
    }

    // For example "direct3d12, sync interval 1, 2 back buffers; devices made 1". The count rises
    // with each recreate.
    std::string describe() const override {
        return "direct3d12, sync interval 1, " + std::to_string(kBackBuffers) + " back buffers; devices made " +
               std::to_string(devices_made_);
    }

private:
    // Everything on the device; the window and ImGui's GLFW side stay.
    Status create_device() {
        // A null adapter means the default one, with feature level 11_0 at least. devices_made_
        // counts only devices that were created.
        DX_TRY(api().create_device(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)));
        ++devices_made_;
        D3D12_DESCRIPTOR_HEAP_DESC rtv{};
        rtv.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        rtv.NumDescriptors = kBackBuffers + 1;  // the back buffers and the start's check
        DX_TRY(device_->CreateDescriptorHeap(&rtv, IID_PPV_ARGS(&rtv_heap_)));
        // One shader-visible slot: the font texture.
        D3D12_DESCRIPTOR_HEAP_DESC srv{};
        srv.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
        srv.NumDescriptors = 1;
        srv.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
        DX_TRY(device_->CreateDescriptorHeap(&srv, IID_PPV_ARGS(&srv_heap_)));

        D3D12_COMMAND_QUEUE_DESC q{};
        q.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        DX_TRY(device_->CreateCommandQueue(&q, IID_PPV_ARGS(&queue_)));
        DX_TRY(device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator_)));
        DX_TRY(
            device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_, nullptr, IID_PPV_ARGS(&list_)));
        // A new command list is created recording; it is closed so that the first Reset in draws()
        // or render succeeds.
        DX_TRY(list_->Close());
        DX_TRY(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_)));
        // A new fence starts at 0, so wait_idle compares against this device's values only.
        fence_value_ = 0;
        // An auto-reset event, created unsignalled.
        fence_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!fence_event_) return Error("Direct3D 12: CreateEvent не удался");

        IDXGIFactory4* factory = nullptr;
        DX_TRY(api().create_factory(IID_PPV_ARGS(&factory)));
        // The size is given, not taken from the window: some DXGI
        // implementations make zero-sized buffers from a 0 x 0 request.
        glfwGetFramebufferSize(window_, &width_, &height_);
        DXGI_SWAP_CHAIN_DESC1 sd{};
        // At least 1 x 1, so a minimised window still gets buffers. Because width_ stays 0,
        // new_frame resizes as soon as the window reports a positive size.
        sd.Width = static_cast<UINT>(std::max(width_, 1));
        sd.Height = static_cast<UINT>(std::max(height_, 1));
        sd.BufferCount = kBackBuffers;
        sd.Format = kFormat;
        sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        // Flip-model swap chains need at least two buffers, which kBackBuffers gives.
        sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
        sd.SampleDesc.Count = 1;
        IDXGISwapChain1* chain1 = nullptr;
        const HRESULT made =
            factory->CreateSwapChainForHwnd(queue_, glfwGetWin32Window(window_), &sd, nullptr, nullptr, &chain1);
        release(factory);
        if (FAILED(made)) return dx_error("CreateSwapChainForHwnd", made);
        // IDXGISwapChain3 provides GetCurrentBackBufferIndex, which render needs.
        const HRESULT got = chain1->QueryInterface(IID_PPV_ARGS(&swap_chain_));
        release(chain1);
        if (FAILED(got)) return dx_error("IDXGISwapChain3", got);
        // Fills RTV slots 0 and 1, leaving slot 2 for the start check.
        if (!create_targets()) return Error("Direct3D 12: буферы окна не получены");
        return {};
    }

    // Waits only when a queue and fence exist, since creation may have stopped partway. Every step
    // does nothing on a null member.
    void release_device() {
        if (queue_ && fence_) wait_idle();
        release_targets();
        release(swap_chain_);
        release(fence_);
        release(list_);
        release(allocator_);
        release(queue_);
        release(srv_heap_);
        release(rtv_heap_);
        release(device_);
        if (fence_event_) CloseHandle(fence_event_);
        fence_event_ = nullptr;
    }

    Status start_backend() {
        // One frame in flight, matching the single fence wait per frame. The font descriptor goes
        // in srv_heap_'s only slot.
        if (!ImGui_ImplDX12_Init(device_, 1, kFormat, srv_heap_, srv_heap_->GetCPUDescriptorHandleForHeapStart(),
                                 srv_heap_->GetGPUDescriptorHandleForHeapStart()))
            return Error("Direct3D 12: ImGui не удалось запустить");
        dx_ready_ = true;
        return {};
    }

    void stop_backend() {
        // Waits so ImGui's buffers and font texture are not freed while the GPU still uses them.
        if (queue_ && fence_) wait_idle();
        if (dx_ready_) ImGui_ImplDX12_Shutdown();
        dx_ready_ = false;
    }

    // A full teardown, followed by the same check as at start. A new device that draws nothing
    // also fails, and the window then moves to the other renderer. ImGui's GLFW side is kept.
    Status recreate() {
        stop_backend();
        release_device();
        VARNOLT_TRY(create_device());
        VARNOLT_TRY(start_backend());
        return draws();
    }

    // Returns success so the caller keeps this renderer; the next render calls recreate.
    Status lose() {
        lost_ = true;
        return {};
    }

    // Draws a quad of the atlas' white texel in opaque red into a small
    // target off screen and reads it back: red means the device draws
    // textured triangles, as every frame needs.
    Status draws() {
        // An 8 x 8 target; the pixel at (4, 4) is read back.
        constexpr UINT kSide = 8;
        // Called directly because no NewFrame has run yet. It makes the font texture, so
        // atlas->TexID is valid for the quad.
        if (!ImGui_ImplDX12_CreateDeviceObjects()) return Error("Direct3D 12: ImGui не создал свои объекты");
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;

        D3D12_HEAP_PROPERTIES on_device{};
        on_device.Type = D3D12_HEAP_TYPE_DEFAULT;
        D3D12_RESOURCE_DESC rd{};
        rd.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        rd.Width = kSide;
        rd.Height = kSide;
        rd.DepthOrArraySize = 1;
        rd.MipLevels = 1;
        rd.Format = kFormat;
        rd.SampleDesc.Count = 1;
        rd.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        ID3D12Resource* target = nullptr;
        // Created already in the render-target state, so the clear needs no barrier first.
        DX_TRY(device_->CreateCommittedResource(&on_device, D3D12_HEAP_FLAG_NONE, &rd,
                                                D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr, IID_PPV_ARGS(&target)));
        // Releases the local on every return, including DX_TRY's early ones. It holds a reference,
        // so release() also nulls the local.
        struct Held {
            ID3D12Resource*& r;
            ~Held() { release(r); }
        } held_target{target};

        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
        UINT64 bytes = 0;
        // Gives the copy layout and total size. The row pitch is aligned to 256 bytes, so 8 pixels
        // of 4 bytes take a 256-byte row, not 32.
        device_->GetCopyableFootprints(&rd, 0, 1, 0, &footprint, nullptr, nullptr, &bytes);
        D3D12_HEAP_PROPERTIES readable{};
        readable.Type = D3D12_HEAP_TYPE_READBACK;
        D3D12_RESOURCE_DESC bd{};
        bd.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        bd.Width = bytes;
        bd.Height = 1;
        bd.DepthOrArraySize = 1;
        bd.MipLevels = 1;
        bd.SampleDesc.Count = 1;
        bd.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        ID3D12Resource* readback = nullptr;
        DX_TRY(device_->CreateCommittedResource(&readable, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_COPY_DEST,
                                                nullptr, IID_PPV_ARGS(&readback)));
        Held held_readback{readback};

        D3D12_CPU_DESCRIPTOR_HANDLE view = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
        // The third RTV slot, after the back buffers.
        view.ptr += kBackBuffers * device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
        device_->CreateRenderTargetView(target, nullptr, view);

        ImDrawList quad(ImGui::GetDrawListSharedData());
        // Prepares a standalone draw list outside any ImGui frame.
        quad._ResetForNewFrame();
        quad.PushClipRect(ImVec2(0, 0), ImVec2(kSide, kSide));
        quad.PushTextureID(atlas->TexID);
        // PrimRectUV needs room for six indices and four vertices reserved first.
        quad.PrimReserve(6, 4);
        // Both UVs sit on the atlas' white texel, so the quad comes out red only if the texture is
        // sampled. A device that drops textured draws leaves the black clear.
        quad.PrimRectUV(ImVec2(0, 0), ImVec2(kSide, kSide), atlas->TexUvWhitePixel, atlas->TexUvWhitePixel,
                        IM_COL32(255, 0, 0, 255));
        ImDrawList* lists[] = {&quad};
        // Filled by hand; a display of 8 x 8 at the origin maps the quad onto the whole target.
        ImDrawData data;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.TotalVtxCount = quad.VtxBuffer.Size;
        data.TotalIdxCount = quad.IdxBuffer.Size;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(kSide, kSide);
        data.FramebufferScale = ImVec2(1, 1);

        DX_TRY(allocator_->Reset());
        DX_TRY(list_->Reset(allocator_, nullptr));
        const float black[4] = {0, 0, 0, 1};
        list_->ClearRenderTargetView(view, black, 0, nullptr);
        list_->OMSetRenderTargets(1, &view, FALSE, nullptr);
        list_->SetDescriptorHeaps(1, &srv_heap_);
        ImGui_ImplDX12_RenderDrawData(&data, list_);
        // The target goes to the copy-source state for CopyTextureRegion. It is released
        // afterwards, so it never goes back.
        transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        D3D12_TEXTURE_COPY_LOCATION from{};
        from.pResource = target;
        from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        D3D12_TEXTURE_COPY_LOCATION to{};
        to.pResource = readback;
        to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        to.PlacedFootprint = footprint;
        list_->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        DX_TRY(list_->Close());
        ID3D12CommandList* submitted[] = {list_};
        queue_->ExecuteCommandLists(1, submitted);
        // The signal and the wait ensure the copy has finished before Map reads the buffer.
        DX_TRY(queue_->Signal(fence_, ++fence_value_));
        wait_idle();

        void* mapped = nullptr;
        D3D12_RANGE read{0, static_cast<SIZE_T>(bytes)};
        DX_TRY(readback->Map(0, &read, &mapped));
        // Row 4 at RowPitch bytes per row, then pixel 4 at 4 bytes each. That is footprint.Offset
        // + 4 * 256 + 16 when the pitch is 256.
        const auto* row = static_cast<const unsigned char*>(mapped) + footprint.Offset +
                          static_cast<std::size_t>(footprint.Footprint.RowPitch) * (kSide / 2);
        const unsigned char* px = row + (kSide / 2) * 4;
        // The thresholds allow small deviations from exact red (255, 0, 0).
        const bool red = px[0] > 200 && px[1] < 60 && px[2] < 60;
        char seen[32];
        std::snprintf(seen, sizeof seen, "%u, %u, %u", px[0], px[1], px[2]);
        // The empty range tells the runtime that the CPU wrote nothing.
        D3D12_RANGE none{0, 0};
        readback->Unmap(0, &none);
        if (!red)
            return Error(std::string("Direct3D 12: проверочный кадр не нарисован (вместо красного ") + seen +
                         "): устройство не выводит текстуры");
        return {};
    }

    // Returns false at the first GetBuffer that fails; buffers already taken stay in targets_
    // until release_targets.
    bool create_targets() {
        const UINT step = device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
        D3D12_CPU_DESCRIPTOR_HANDLE view = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
        for (UINT i = 0; i < kBackBuffers; ++i) {
            if (FAILED(swap_chain_->GetBuffer(i, IID_PPV_ARGS(&targets_[i])))) return false;
            device_->CreateRenderTargetView(targets_[i], nullptr, view);
            target_views_[i] = view;
            view.ptr += step;
        }
        return true;
    }

    void release_targets() {
        for (auto*& t : targets_) release(t);
    }

    void wait_idle() {
        // Returns at once when the GPU has reached the last signalled value.
        if (fence_->GetCompletedValue() >= fence_value_) return;
        // A removed device never reaches the value; the wait must end.
        if (FAILED(fence_->SetEventOnCompletion(fence_value_, fence_event_))) return;
        // Waits at most 2000 ms, so a device that never signals does not block the GUI thread
        // forever.
        WaitForSingleObject(fence_event_, 2000);
    }

    // Records one barrier on all subresources into list_, which must be recording.
    void transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
        D3D12_RESOURCE_BARRIER b{};
        b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        b.Transition.pResource = resource;
        b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        b.Transition.StateBefore = from;
        b.Transition.StateAfter = to;
        list_->ResourceBarrier(1, &b);
    }

    GLFWwindow* window_ = nullptr;
    ID3D12Device* device_ = nullptr;
    ID3D12DescriptorHeap* rtv_heap_ = nullptr;
    ID3D12DescriptorHeap* srv_heap_ = nullptr;
    ID3D12CommandQueue* queue_ = nullptr;
    ID3D12CommandAllocator* allocator_ = nullptr;
    ID3D12GraphicsCommandList* list_ = nullptr;
    ID3D12Fence* fence_ = nullptr;
    HANDLE fence_event_ = nullptr;
    // The last value signalled on fence_; wait_idle waits for it.
    UINT64 fence_value_ = 0;
    IDXGISwapChain3* swap_chain_ = nullptr;
    std::array<ID3D12Resource*, kBackBuffers> targets_{};
    std::array<D3D12_CPU_DESCRIPTOR_HANDLE, kBackBuffers> target_views_{};
    // The size the buffers were last made for; it may be 0 after a minimised start.
    int width_ = 0, height_ = 0;
    int devices_made_ = 0;
    // Which halves of ImGui were started, so shutdown after a failed init undoes only those.
    bool glfw_ready_ = false, dx_ready_ = false;
    // Set by lose() or by a failed resize; cleared by render once recreate succeeds.
    bool lost_ = false;  // the device is gone: made again before the next frame is drawn
};

}  // namespace

const char* const kGpuRendererName = "Direct3D 12";

// Only constructs the object; the libraries are loaded on the first api() call.
std::unique_ptr<Renderer> make_gpu_renderer() { return std::make_unique<Dx12Renderer>(); }

}  // namespace varnolt::shell

// ImGui's backend compiles its shaders through this (cmake/windows/d3d12_compat.h).
extern "C" HRESULT WINAPI varnolt_d3d_compile(const void* data, SIZE_T data_size, const char* filename,
                                              const D3D_SHADER_MACRO* defines, ID3DInclude* include,
                                              const char* entrypoint, const char* target, UINT sflags, UINT eflags,
                                              ID3DBlob** shader, ID3DBlob** error_messages) {
    // Forwards to the D3DCompile loaded at run time. When it is absent, E_NOINTERFACE makes the
    // backend's shader compile fail, so the executable does not need the DLL in order to load.
    const pD3DCompile compile = varnolt::shell::api().compile;
    if (!compile) return E_NOINTERFACE;
    return compile(data, data_size, filename, defines, include, entrypoint, target, sflags, eflags, shader,
                   error_messages);
}
