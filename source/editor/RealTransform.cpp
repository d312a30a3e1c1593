#include "RealTransform.h"

#include <algorithm>
#include <dlfcn.h>
#include <mutex>

namespace tamarind::ui
{

namespace
{
/** FFTW's single-precision library, loaded once per process by the name its runtime package
    installs, and the few functions the transform calls. Never unloaded: plans may outlive any one
    owner. */
struct Fftw
{
    using PlanRealToComplex = void* (*) (int, float*, float*, unsigned);
    using Execute = void (*) (void*);
    using Destroy = void (*) (void*);

    // FFTW_ESTIMATE: a plan chosen without trial runs. A measured plan takes this machine the better
    // part of a second to make and gains nothing reliable on an 8192-point transform; an estimated one
    // is also the same on every run, so the renderer's figures never depend on the machine's load.
    static constexpr unsigned estimate = 1u << 6;

    PlanRealToComplex planRealToComplex = nullptr;
    Execute execute = nullptr;
    Destroy destroy = nullptr;

    /** Planning and destroying plans are not thread-safe in FFTW; executing is. */
    std::mutex planning;

    bool isLoaded() const noexcept
    {
        return planRealToComplex != nullptr && execute != nullptr && destroy != nullptr;
    }

    static Fftw& get()
    {
        static Fftw library;
        return library;
    }

private:
    Fftw()
    {
        auto* handle = dlopen ("libfftw3f.so.3", RTLD_LAZY | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        planRealToComplex = reinterpret_cast<PlanRealToComplex> (dlsym (handle, "fftwf_plan_dft_r2c_1d"));
        execute = reinterpret_cast<Execute> (dlsym (handle, "fftwf_execute"));
        destroy = reinterpret_cast<Destroy> (dlsym (handle, "fftwf_destroy_plan"));
    }
};
} // namespace

RealTransform::RealTransform()
{
    auto& fftw = Fftw::get();

    if (fftw.isLoaded())
    {
        const std::lock_guard<std::mutex> lock (fftw.planning);
        plan = fftw.planRealToComplex (size, in.data(), out.data(), Fftw::estimate);
    }

    if (plan != nullptr)
        return;

    fallback = std::make_unique<juce::dsp::FFT> (order);
    fallbackBuffer = std::make_unique<std::array<float, 2 * size>>();
}

RealTransform::~RealTransform()
{
    if (plan == nullptr)
        return;

    auto& fftw = Fftw::get();
    const std::lock_guard<std::mutex> lock (fftw.planning);
    fftw.destroy (plan);
}

const float* RealTransform::perform() noexcept
{
    if (plan != nullptr)
    {
        Fftw::get().execute (plan);
        return out.data();
    }

    // JUCE's transform works in place over twice the size; what lies beyond the input is its own
    // scratch space, which it overwrites before reading.
    auto& buffer = *fallbackBuffer;
    std::copy (in.begin(), in.end(), buffer.begin());
    fallback->performRealOnlyForwardTransform (buffer.data(), true);
    return buffer.data();
}

} // namespace tamarind::ui
