// The "gpu" renderer on this platform: Vulkan through ImGui's Vulkan backend
// and its window helpers (swap chain, render pass, frames in flight).
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_vulkan.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/renderer.h"

namespace varnolt::shell {

namespace {

// Builds an Error from the call's text and the numeric VkResult it returned.
Error vk_error(const char* call, VkResult r) {
    return Error(std::string("Vulkan: ") + call + " вернул " + std::to_string(r));
}

// Evaluates the call once and returns an Error from the enclosing function on any result other
// than VK_SUCCESS, positive codes included. Because of that, it can only be used in functions that
// return Status.
#define VK_TRY(call)                                                    \
    do {                                                                \
        VkResult vk_try_r_ = (call);                                    \
        if (vk_try_r_ != VK_SUCCESS) return vk_error(#call, vk_try_r_); \
    } while (0)

// Set by check_backend, which receives the results of the ImGui Vulkan code's own calls. Only
// failures are recorded and nothing here sets it back, so init treats any failure recorded so far
// as a swap chain failure.
VkResult g_last_backend_error = VK_SUCCESS;
void check_backend(VkResult r) {
    if (r != VK_SUCCESS) g_last_backend_error = r;
}

class VulkanRenderer final : public Renderer {
public:
    // Called before the window exists, so an absent Vulkan loader or driver is reported before
    // anything is created.
    Status available() override {
        if (!glfwVulkanSupported()) return Error("Vulkan недоступен");
        return {};
    }

    // No GL context is made, since the window only gets a Vulkan surface.
    void hint() override { glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API); }

    // The steps run in this order because each one needs the last: the instance, then the surface,
    // then the device choice (which checks presentation to that surface), then the device, the
    // pool and the swap chain. On the first failure init returns. Every handle made so far stays
    // in its member, and shutdown destroys any that are set.
    Status init(GLFWwindow* window) override {
        window_ = window;
        VARNOLT_TRY(create_instance());
        VK_TRY(glfwCreateWindowSurface(instance_, window, nullptr, &wd_.Surface));
        VARNOLT_TRY(pick_device());
        VARNOLT_TRY(create_device());
        VARNOLT_TRY(create_pool());

        // The helper looks for these formats in the sRGB non-linear colour space, trying them in
        // the order listed.
        const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                                    VK_FORMAT_R8G8B8_UNORM};
        wd_.SurfaceFormat =
            ImGui_ImplVulkanH_SelectSurfaceFormat(physical_, wd_.Surface, formats, 4, VK_COLORSPACE_SRGB_NONLINEAR_KHR);
        // The window loop already draws at most once per refresh; FIFO would
        // block the GUI thread in acquire and present on top of that (under
        // Xvfb on a fake vertical blank). Mailbox never waits and never
        // tears; FIFO only where it is all there is.
        const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
        wd_.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical_, wd_.Surface, modes, 2);
        // Kept for every later swap chain rebuild and for the backend's init info.
        min_images_ = static_cast<std::uint32_t>(ImGui_ImplVulkanH_GetMinImageCountFromPresentMode(wd_.PresentMode));
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, queue_family_, nullptr, w, h,
                                               min_images_);
        if (g_last_backend_error != VK_SUCCESS) return vk_error("swap chain", g_last_backend_error);
        // The size the swap chain was built for; new_frame compares against it to detect a resize.
        width_ = w;
        height_ = h;

        if (!ImGui_ImplGlfw_InitForVulkan(window, true)) return Error("ImGui: не удалось подключить окно");
        glfw_ready_ = true;
        VARNOLT_TRY(init_backend());
        return {};
    }

    void new_frame() override {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        // A minimised window reports 0×0 and no swap chain can be made at that size, so the
        // rebuild waits until both sides are positive again.
        if (w > 0 && h > 0 && (rebuild_ || w != width_ || h != height_)) {
            // Frames already submitted may still use the old swap chain's images and framebuffers,
            // so the device must be idle before they are replaced.
            vkDeviceWaitIdle(device_);
            ImGui_ImplVulkan_SetMinImageCount(min_images_);
            ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, queue_family_, nullptr, w, h,
                                                   min_images_);
            // The new swap chain may have a different image count, and FrameIndex indexes
            // wd_.Frames.
            wd_.FrameIndex = 0;
            width_ = w;
            height_ = h;
            rebuild_ = false;
        }
        // This runs before ImGui_ImplVulkan_NewFrame, so a backend restarted by fonts_changed
        // earlier in the same frame uploads its atlas before drawing.
        if (backend_ready_ && !fonts_uploaded_) {
            fonts_uploaded_ = true;  // a failed upload draws without text rather than retrying each frame
            (void)upload_fonts();
        }
        ImGui_ImplVulkan_NewFrame();
        ImGui_ImplGlfw_NewFrame();
    }

    void fonts_changed() override {
        if (!fonts_uploaded_) return;  // the pending upload takes the new atlas
        // ImGui 1.86's Vulkan backend keeps one font texture for its lifetime;
        // a rebuilt atlas means restarting the backend (rare: font changes).
        vkDeviceWaitIdle(device_);
        // init_backend sets fonts_uploaded_ back to false, so the next new_frame uploads the new
        // atlas. If init_backend fails, backend_ready_ stays false and render draws nothing.
        ImGui_ImplVulkan_Shutdown();
        backend_ready_ = false;
        (void)init_backend();
    }

    Status render(ImDrawData* draw) override {
        // With no backend or a zero-sized swap chain, the frame is skipped without an error.
        if (!backend_ready_ || width_ <= 0 || height_ <= 0) return {};
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        // The clear colour is the window background at full alpha, so areas no ImGui window covers
        // match it.
        wd_.ClearValue.color.float32[0] = bg.x;
        wd_.ClearValue.color.float32[1] = bg.y;
        wd_.ClearValue.color.float32[2] = bg.z;
        wd_.ClearValue.color.float32[3] = 1.0f;

        // The semaphore pair is chosen by SemaphoreIndex, because the image index is only known
        // once acquire returns.
        VkSemaphore acquired = wd_.FrameSemaphores[wd_.SemaphoreIndex].ImageAcquiredSemaphore;
        VkSemaphore complete = wd_.FrameSemaphores[wd_.SemaphoreIndex].RenderCompleteSemaphore;
        // Each lap measures from the previous one, so the acquire, fence, record and present waits
        // together cover the whole call.
        auto t = Clock::now();
        VkResult r =
            vkAcquireNextImageKHR(device_, wd_.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &wd_.FrameIndex);
        waits_.acquire += lap(t);
        // When the result is out of date, no image was acquired, so the frame is dropped. When it
        // is suboptimal, the image is still drawn and presented. In both cases the next new_frame
        // rebuilds the swap chain. Only a lost device or surface is returned as an Error, and the
        // shell answers that by switching renderer. Any other failure just drops the frame.
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
            rebuild_ = true;
            if (r == VK_ERROR_OUT_OF_DATE_KHR) return {};
        } else if (r == VK_ERROR_DEVICE_LOST || r == VK_ERROR_SURFACE_LOST_KHR) {
            return vk_error("vkAcquireNextImageKHR", r);
        } else if (r != VK_SUCCESS) {
            return {};
        }
        ImGui_ImplVulkanH_Frame* fd = &wd_.Frames[wd_.FrameIndex];
        // Frames are indexed by swap chain image. The fence waits until this image's previous
        // submission has finished before its command buffer is reset and recorded again.
        vkWaitForFences(device_, 1, &fd->Fence, VK_TRUE, UINT64_MAX);
        waits_.fence += lap(t);
        vkResetFences(device_, 1, &fd->Fence);
        vkResetCommandPool(device_, fd->CommandPool, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(fd->CommandBuffer, &begin);
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        rp.renderPass = wd_.RenderPass;
        rp.framebuffer = fd->Framebuffer;
        rp.renderArea.extent.width = static_cast<std::uint32_t>(wd_.Width);
        rp.renderArea.extent.height = static_cast<std::uint32_t>(wd_.Height);
        rp.clearValueCount = 1;
        rp.pClearValues = &wd_.ClearValue;
        vkCmdBeginRenderPass(fd->CommandBuffer, &rp, VK_SUBPASS_CONTENTS_INLINE);
        ImGui_ImplVulkan_RenderDrawData(draw, fd->CommandBuffer);
        vkCmdEndRenderPass(fd->CommandBuffer);
        vkEndCommandBuffer(fd->CommandBuffer);

        // Recording does not wait on the acquired image. Only colour output waits until the image
        // is ready.
        const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &acquired;
        submit.pWaitDstStageMask = &wait_stage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &fd->CommandBuffer;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &complete;
        // The fence given here is the one the next use of this image waits on.
        if (const VkResult submitted = vkQueueSubmit(queue_, 1, &submit, fd->Fence); submitted == VK_ERROR_DEVICE_LOST)
            return vk_error("vkQueueSubmit", submitted);

        VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &complete;
        present.swapchainCount = 1;
        present.pSwapchains = &wd_.Swapchain;
        present.pImageIndices = &wd_.FrameIndex;
        waits_.record += lap(t);
        r = vkQueuePresentKHR(queue_, &present);
        waits_.present += lap(t);
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) rebuild_ = true;
        // SemaphoreIndex advances even when present fails, so the next acquire uses the next pair,
        // for example 0, 1, 2, 0 with three images.
        wd_.SemaphoreIndex = (wd_.SemaphoreIndex + 1) % wd_.ImageCount;
        if (r == VK_ERROR_DEVICE_LOST || r == VK_ERROR_SURFACE_LOST_KHR) return vk_error("vkQueuePresentKHR", r);
        return {};
    }

    // Everything waits until the device is idle, then parts are destroyed from the top down. The
    // window helper's destroy also removes the surface, so the surface is destroyed directly only
    // when no swap chain was built. Each handle is reset afterward, so a second call to shutdown
    // finds nothing to destroy.
    void shutdown() override {
        if (device_) vkDeviceWaitIdle(device_);
        if (backend_ready_) ImGui_ImplVulkan_Shutdown();
        if (glfw_ready_) ImGui_ImplGlfw_Shutdown();
        backend_ready_ = glfw_ready_ = false;
        if (device_ && wd_.Swapchain)
            ImGui_ImplVulkanH_DestroyWindow(instance_, device_, &wd_, nullptr);
        else if (instance_ && wd_.Surface)
            vkDestroySurfaceKHR(instance_, wd_.Surface, nullptr);
        wd_ = ImGui_ImplVulkanH_Window();
        if (pool_) vkDestroyDescriptorPool(device_, pool_, nullptr);
        if (device_) vkDestroyDevice(device_, nullptr);
        if (instance_) vkDestroyInstance(instance_, nullptr);
        pool_ = VK_NULL_HANDLE;
        device_ = VK_NULL_HANDLE;
        instance_ = VK_NULL_HANDLE;
    }

    std::string describe() const override {
        const char* mode = wd_.PresentMode == VK_PRESENT_MODE_MAILBOX_KHR ? "mailbox"
                           : wd_.PresentMode == VK_PRESENT_MODE_FIFO_KHR  ? "fifo"
                                                                          : "other";
        auto ms = [](Clock::duration d) {
            return std::to_string(std::chrono::duration<double, std::milli>(d).count());
        };
        return std::string("vulkan ") + mode + ", " + std::to_string(wd_.ImageCount) + " images; ms in acquire " +
               ms(waits_.acquire) + ", fence " + ms(waits_.fence) + ", record+submit " + ms(waits_.record) +
               ", present " + ms(waits_.present);
    }

private:
    // Enables exactly the instance extensions GLFW needs for window surfaces, on Vulkan 1.0.
    Status create_instance() {
        std::uint32_t count = 0;
        const char** required = glfwGetRequiredInstanceExtensions(&count);
        if (!required) return Error("Vulkan: нет расширений для поверхности окна");
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.pApplicationName = "varnolt";
        app.apiVersion = VK_API_VERSION_1_0;
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        info.pApplicationInfo = &app;
        info.enabledExtensionCount = count;
        info.ppEnabledExtensionNames = required;
        VK_TRY(vkCreateInstance(&info, nullptr, &instance_));
        return {};
    }

    // Pass 0 considers only discrete GPUs, and pass 1 considers every device. For example, on a
    // machine with an integrated and a discrete GPU that can both present, the discrete one is
    // chosen. This needs wd_.Surface, so it runs after the surface is created.
    Status pick_device() {
        std::uint32_t count = 0;
        VK_TRY(vkEnumeratePhysicalDevices(instance_, &count, nullptr));
        std::vector<VkPhysicalDevice> devices(count);
        VK_TRY(vkEnumeratePhysicalDevices(instance_, &count, devices.data()));
        // The first device with a queue that draws and presents; a discrete GPU first.
        for (int pass = 0; pass < 2; ++pass) {
            for (VkPhysicalDevice d : devices) {
                VkPhysicalDeviceProperties props;
                vkGetPhysicalDeviceProperties(d, &props);
                if (pass == 0 && props.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) continue;
                std::uint32_t qn = 0;
                vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, nullptr);
                std::vector<VkQueueFamilyProperties> qs(qn);
                vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, qs.data());
                for (std::uint32_t i = 0; i < qn; ++i) {
                    VkBool32 present = VK_FALSE;
                    vkGetPhysicalDeviceSurfaceSupportKHR(d, i, wd_.Surface, &present);
                    // One family has to both draw and present, so a single queue serves render and
                    // present.
                    if ((qs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) {
                        physical_ = d;
                        queue_family_ = i;
                        return {};
                    }
                }
            }
        }
        return Error("Vulkan: нет устройства, которое может рисовать в окно");
    }

    Status create_device() {
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        q.queueFamilyIndex = queue_family_;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        const char* extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
        VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &q;
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = extensions;
        VK_TRY(vkCreateDevice(physical_, &info, nullptr, &device_));
        vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
        return {};
    }

    // The free-descriptor-set flag lets sets be freed one at a time, which vkFreeDescriptorSets
    // requires.
    Status create_pool() {
        // Font re-installs allocate a fresh descriptor set each time.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256};
        VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        info.maxSets = 256;
        info.poolSizeCount = 1;
        info.pPoolSizes = &size;
        VK_TRY(vkCreateDescriptorPool(device_, &info, nullptr, &pool_));
        return {};
    }

    // Needs wd_.RenderPass and wd_.ImageCount, so it can only run after the swap chain exists.
    Status init_backend() {
        ImGui_ImplVulkan_InitInfo info{};
        info.Instance = instance_;
        info.PhysicalDevice = physical_;
        info.Device = device_;
        info.QueueFamily = queue_family_;
        info.Queue = queue_;
        info.DescriptorPool = pool_;
        info.MinImageCount = min_images_;
        info.ImageCount = wd_.ImageCount;
        info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
        info.CheckVkResultFn = check_backend;
        if (!ImGui_ImplVulkan_Init(&info, wd_.RenderPass)) return Error("Vulkan: ImGui не удалось запустить");
        backend_ready_ = true;
        // Uploaded by the next new_frame: the first frame builds the real
        // atlas, and uploading the default one here first would mean a
        // second backend start (pipelines and all) before the first frame.
        fonts_uploaded_ = false;
        return {};
    }

    // Borrows the current frame's command pool and buffer, submits without a fence, and waits
    // until the device is idle. This way the staging buffer is still alive for the copy and is
    // freed only after it.
    Status upload_fonts() {
        ImGui_ImplVulkanH_Frame& fd = wd_.Frames[wd_.FrameIndex];
        VK_TRY(vkResetCommandPool(device_, fd.CommandPool, 0));
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        VK_TRY(vkBeginCommandBuffer(fd.CommandBuffer, &begin));
        ImGui_ImplVulkan_CreateFontsTexture(fd.CommandBuffer);
        VK_TRY(vkEndCommandBuffer(fd.CommandBuffer));
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &fd.CommandBuffer;
        VK_TRY(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE));
        VK_TRY(vkDeviceWaitIdle(device_));
        ImGui_ImplVulkan_DestroyFontUploadObjects();
        return {};
    }

    GLFWwindow* window_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t queue_family_ = 0;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    // The ImGui helper's window state: surface, format, present mode, swap chain, render pass and,
    // for each image, a command pool, buffer, fence, framebuffer and pair of semaphores.
    ImGui_ImplVulkanH_Window wd_;
    using Clock = std::chrono::steady_clock;
    // Returns the time since t and moves t to now, so successive calls split one interval into
    // consecutive parts.
    static Clock::duration lap(Clock::time_point& t) {
        const auto now = Clock::now();
        const auto d = now - t;
        t = now;
        return d;
    }
    // Where the GUI thread waits per frame, for the benchmarks.
    struct {
        Clock::duration acquire{}, fence{}, record{}, present{};
    } waits_;
    // Overwritten by init with the helper's minimum for the chosen present mode.
    std::uint32_t min_images_ = 2;
    int width_ = 0, height_ = 0;
    // render sets rebuild_ on an out-of-date or suboptimal result, and new_frame clears it after
    // rebuilding.
    bool rebuild_ = false, glfw_ready_ = false, backend_ready_ = false, fonts_uploaded_ = false;
};

}  // namespace

// Used by the shell's renderer_name to name this renderer in messages.
const char* const kGpuRendererName = "Vulkan";

std::unique_ptr<Renderer> make_gpu_renderer() { return std::make_unique<VulkanRenderer>(); }

}  // namespace varnolt::shell
