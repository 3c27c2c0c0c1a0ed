// The "gpu" renderer on Windows: Direct3D 12 through ImGui's DX12 backend on
// the GLFW window's HWND. Frames run only on input, so one frame is in flight
// at a time: each frame waits for the previous one's fence before recording.
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <d3d12.h>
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

constexpr UINT kBackBuffers = 2;
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

Error dx_error(const char* call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    return Error(std::string("Direct3D 12: ") + call + " вернул " + code);
}

#define DX_TRY(call)                                                \
    do {                                                            \
        HRESULT dx_try_hr_ = (call);                                \
        if (FAILED(dx_try_hr_)) return dx_error(#call, dx_try_hr_); \
    } while (0)

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

class Dx12Renderer final : public Renderer {
public:
    void hint() override { glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API); }

    Status init(GLFWwindow* window) override {
        window_ = window;
        HWND hwnd = glfwGetWin32Window(window);
        if (!hwnd) return Error("Direct3D 12: у окна нет HWND");
        DX_TRY(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)));

        D3D12_DESCRIPTOR_HEAP_DESC rtv{};
        rtv.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        rtv.NumDescriptors = kBackBuffers;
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
        DX_TRY(list_->Close());
        DX_TRY(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_)));
        fence_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!fence_event_) return Error("Direct3D 12: CreateEvent не удался");

        IDXGIFactory4* factory = nullptr;
        DX_TRY(CreateDXGIFactory1(IID_PPV_ARGS(&factory)));
        // The size is given, not taken from the window: some DXGI
        // implementations make zero-sized buffers from a 0 x 0 request.
        glfwGetFramebufferSize(window, &width_, &height_);
        DXGI_SWAP_CHAIN_DESC1 sd{};
        sd.Width = static_cast<UINT>(std::max(width_, 1));
        sd.Height = static_cast<UINT>(std::max(height_, 1));
        sd.BufferCount = kBackBuffers;
        sd.Format = kFormat;
        sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
        sd.SampleDesc.Count = 1;
        IDXGISwapChain1* chain1 = nullptr;
        const HRESULT made = factory->CreateSwapChainForHwnd(queue_, hwnd, &sd, nullptr, nullptr, &chain1);
        release(factory);
        if (FAILED(made)) return dx_error("CreateSwapChainForHwnd", made);
        const HRESULT got = chain1->QueryInterface(IID_PPV_ARGS(&swap_chain_));
        release(chain1);
        if (FAILED(got)) return dx_error("IDXGISwapChain3", got);
        VARNOLT_TRY(create_targets());

        if (!ImGui_ImplGlfw_InitForOther(window, true)) return Error("ImGui: не удалось подключить окно");
        glfw_ready_ = true;
        if (!ImGui_ImplDX12_Init(device_, 1, kFormat, srv_heap_, srv_heap_->GetCPUDescriptorHandleForHeapStart(),
                                 srv_heap_->GetGPUDescriptorHandleForHeapStart()))
            return Error("Direct3D 12: ImGui не удалось запустить");
        dx_ready_ = true;
        return {};
    }

    void new_frame() override {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        if (w > 0 && h > 0 && (w != width_ || h != height_)) {
            wait_idle();
            release_targets();
            swap_chain_->ResizeBuffers(0, static_cast<UINT>(w), static_cast<UINT>(h), DXGI_FORMAT_UNKNOWN, 0);
            (void)create_targets();
            width_ = w;
            height_ = h;
        }
        ImGui_ImplDX12_NewFrame();
        ImGui_ImplGlfw_NewFrame();
    }

    void fonts_changed() override {
        // The backend makes its device objects, the font texture among them,
        // again in its next NewFrame.
        wait_idle();
        ImGui_ImplDX12_InvalidateDeviceObjects();
    }

    void render(ImDrawData* draw) override {
        const UINT index = swap_chain_->GetCurrentBackBufferIndex();
        if (!targets_[index]) return;
        wait_idle();
        allocator_->Reset();
        list_->Reset(allocator_, nullptr);
        transition(targets_[index], D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        const float clear[4] = {bg.x, bg.y, bg.z, 1.0f};
        list_->ClearRenderTargetView(target_views_[index], clear, 0, nullptr);
        list_->OMSetRenderTargets(1, &target_views_[index], FALSE, nullptr);
        list_->SetDescriptorHeaps(1, &srv_heap_);
        ImGui_ImplDX12_RenderDrawData(draw, list_);
        transition(targets_[index], D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
        list_->Close();
        ID3D12CommandList* lists[] = {list_};
        queue_->ExecuteCommandLists(1, lists);
        swap_chain_->Present(1, 0);
        queue_->Signal(fence_, ++fence_value_);
    }

    void shutdown() override {
        if (queue_ && fence_) wait_idle();
        if (dx_ready_) ImGui_ImplDX12_Shutdown();
        if (glfw_ready_) ImGui_ImplGlfw_Shutdown();
        dx_ready_ = glfw_ready_ = false;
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

    std::string describe() const override {
        return "direct3d12, sync interval 1, " + std::to_string(kBackBuffers) + " back buffers";
    }

private:
    Status create_targets() {
        const UINT step = device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
        D3D12_CPU_DESCRIPTOR_HANDLE view = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
        for (UINT i = 0; i < kBackBuffers; ++i) {
            DX_TRY(swap_chain_->GetBuffer(i, IID_PPV_ARGS(&targets_[i])));
            device_->CreateRenderTargetView(targets_[i], nullptr, view);
            target_views_[i] = view;
            view.ptr += step;
        }
        return {};
    }

    void release_targets() {
        for (auto*& t : targets_) release(t);
    }

    void wait_idle() {
        if (fence_->GetCompletedValue() >= fence_value_) return;
        fence_->SetEventOnCompletion(fence_value_, fence_event_);
        WaitForSingleObject(fence_event_, INFINITE);
    }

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
    UINT64 fence_value_ = 0;
    IDXGISwapChain3* swap_chain_ = nullptr;
    std::array<ID3D12Resource*, kBackBuffers> targets_{};
    std::array<D3D12_CPU_DESCRIPTOR_HANDLE, kBackBuffers> target_views_{};
    int width_ = 0, height_ = 0;
    bool glfw_ready_ = false, dx_ready_ = false;
};

}  // namespace

const char* const kGpuRendererName = "Direct3D 12";

std::unique_ptr<Renderer> make_gpu_renderer() { return std::make_unique<Dx12Renderer>(); }

}  // namespace varnolt::shell
