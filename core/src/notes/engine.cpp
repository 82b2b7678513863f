/*
 * Runs the embedding model through ONNX Runtime, which is opened at run time and called through
 * its table of function pointers. The table is found and probed once, then shared by the engines
 * made afterwards. Opening an engine creates the environment, the session and a memory
 * description, and accepts only a model whose inputs and output the embedding code can serve.
 * Embedding pads the token ids to a rectangle, runs the session, checks the shape of what comes
 * back and reduces each row to one vector of unit length. Failed calls return a status object,
 * which is turned into an error and released on the spot.
 */
#include "notes/engine.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "error/try.hpp"

namespace trelvin::notes {
namespace {

// ONNX Runtime ships no C header with its Node.js package: these are our own
// declarations of the few parts of its documented C API we call. The API is
// a table of function pointers reached through OrtGetApiBase; each slot's
// place in the table is fixed for good once released, so a table asked for
// at an older version serves every slot below.
struct OrtStatus;
// These types stay incomplete on purpose: the code only passes pointers to them, and the distinct
// names let the compiler reject one handle used as another.
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;
struct OrtRunOptions;

// The order of the members is the library's own layout, so it must not change.
struct OrtApiBase {
    const void* const* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

// The table as of this version has every slot used here.
constexpr std::uint32_t kApiVersion = 16;

// Each value is an index into the table, counted in pointers. A wrong number would call some other
// function with the wrong arguments, and the compiler cannot notice, so a slot has to be used with
// the function type declared for it below.
enum Slot : std::size_t {
    kCreateStatus = 0,
    kGetErrorCode = 1,
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSessionGetInputCount = 30,
    kSessionGetOutputCount = 31,
    kSessionGetInputName = 36,
    kSessionGetOutputName = 37,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kAllocatorFree = 76,
    kGetAllocatorWithDefaultOptions = 78,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
};

constexpr int kLoggingFatal = 4;          // OrtLoggingLevel: only what ends the engine
constexpr int kErrorInvalidArgument = 2;  // OrtErrorCode
constexpr int kElementFloat = 1;          // ONNXTensorElementDataType
// The input tensors are made with this type, which matches the std::int64_t buffers behind them.
constexpr int kElementInt64 = 7;
constexpr int kArenaAllocator = 1;  // OrtAllocatorType
constexpr int kMemTypeDefault = 0;  // OrtMemType

using CreateStatusFn = OrtStatus* (*)(int, const char*);
using GetErrorCodeFn = int (*)(const OrtStatus*);
using GetErrorMessageFn = const char* (*)(const OrtStatus*);
using CreateEnvFn = OrtStatus* (*)(int, const char*, OrtEnv**);
using CreateSessionFn = OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**);
using RunFn = OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                             std::size_t, const char* const*, std::size_t, OrtValue**);
using CreateSessionOptionsFn = OrtStatus* (*)(OrtSessionOptions**);
using SessionGetCountFn = OrtStatus* (*)(const OrtSession*, std::size_t*);
using SessionGetNameFn = OrtStatus* (*)(const OrtSession*, std::size_t, OrtAllocator*, char**);
using CreateTensorWithDataFn = OrtStatus* (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                                              std::size_t, int, OrtValue**);
using GetTensorMutableDataFn = OrtStatus* (*)(OrtValue*, void**);
using GetTensorElementTypeFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*);
using GetDimensionsCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*);
using GetDimensionsFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t);
using GetTensorTypeAndShapeFn = OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
using CreateCpuMemoryInfoFn = OrtStatus* (*)(int, int, OrtMemoryInfo**);
using AllocatorFreeFn = OrtStatus* (*)(OrtAllocator*, void*);
using GetDefaultAllocatorFn = OrtStatus* (*)(OrtAllocator**);
// The release functions all take the object and return nothing, so one template serves every one
// of them.
template <typename T>
using ReleaseFn = void (*)(T*);

// The opened library's table. The library stays loaded for the rest of the
// process once opened: its threads and statics outlive any one session.
struct Api {
    const void* const* table = nullptr;

    template <typename F>
    F fn(Slot slot) const {
        // The const has to come off first because reinterpret_cast may not remove it. F is taken
        // on trust here: the caller names the type that belongs to the slot.
        return reinterpret_cast<F>(const_cast<void*>(table[slot]));
    }

    // nullopt when the status is success; otherwise its message, the status
    // released.
    std::optional<std::string> failure(OrtStatus* status) const {
        if (!status) return std::nullopt;
        // The message belongs to the status, so it is copied before the release.
        std::string text = fn<GetErrorMessageFn>(kGetErrorMessage)(status);
        fn<ReleaseFn<OrtStatus>>(kReleaseStatus)(status);
        return text;
    }
};

std::mutex g_library_mutex;  // guards g_api; held only while opening the library
const Api* g_api = nullptr;

Result<const Api*> open_library() {
    std::lock_guard lock(g_library_mutex);
    // Only a success is remembered; after a failure g_api is still null and the next call tries
    // again.
    if (g_api) return g_api;
    auto path = onnxruntime_library_path();
    // RTLD_NOW resolves the library's functions here, so a missing one fails this call rather than
    // a later one. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return std::unexpected(CoreError::config(
            fmt::format("the ONNX Runtime library could not be opened: {}", why ? why : path.string())));
    }
    auto* base_fn = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase* base = base_fn ? base_fn() : nullptr;
    // GetApi returns null for a version the library does not know, which ends in the same error as
    // a library without the entry point.
    const void* const* table = base ? base->GetApi(kApiVersion) : nullptr;
    if (!table) {
        ::dlclose(handle);
        return std::unexpected(CoreError::config(fmt::format(
            "{} is not an ONNX Runtime library of API version {} or later", path.string(), kApiVersion)));
    }
    // A status made and read back proves the table is laid out as declared
    // before anything bigger goes through it.
    Api api{table};
    // This function returns the new status itself, so here a non-null result is the success and
    // must not go through failure().
    OrtStatus* probe = api.fn<CreateStatusFn>(kCreateStatus)(kErrorInvalidArgument, "probe");
    // The order matters: a null probe is never read, and the message is fetched only once the code
    // has come back right.
    bool laid_out = probe && api.fn<GetErrorCodeFn>(kGetErrorCode)(probe) == kErrorInvalidArgument &&
                    std::strcmp(api.fn<GetErrorMessageFn>(kGetErrorMessage)(probe), "probe") == 0;
    if (probe) api.fn<ReleaseFn<OrtStatus>>(kReleaseStatus)(probe);
    if (!laid_out) {
        ::dlclose(handle);
        return std::unexpected(
            CoreError::config(fmt::format("{} does not answer as the ONNX Runtime C API", path.string())));
    }
    // From here on the handle is never closed, because the table points into the library.
    g_api = new Api(api);  // kept with the library for the rest of the process
    return g_api;
}

CoreError engine_error(std::string_view what, const std::string& text) {
    return CoreError::config(fmt::format("{}: {}", what, text));
}

// Owns one engine object and releases it through the table.
template <typename T>
struct Owned {
    const Api* api = nullptr;
    Slot release{};
    // Null until a create call fills it through its address, so an object whose creation failed is
    // not released.
    T* ptr = nullptr;

    Owned(const Api* a, Slot r) : api(a), release(r) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // The source is left null so that just one of the two releases the object. The vector of input
    // tensors needs this move, since copying is ruled out.
    Owned(Owned&& o) noexcept : api(o.api), release(o.release), ptr(std::exchange(o.ptr, nullptr)) {}
    ~Owned() {
        if (ptr) api->fn<ReleaseFn<T>>(release)(ptr);
    }
};

}  // namespace

std::filesystem::path onnxruntime_library_path() {
    // A variable that is set but empty counts as not set, and the path fixed at build time is
    // used.
    if (const char* p = std::getenv("TRELVIN_ONNXRUNTIME_LIBRARY"); p && *p) return p;
    return TRELVIN_ONNXRUNTIME_LIBRARY;
}

// Averages the hidden vectors of the tokens whose mask is not zero, then scales the mean to length
// 1. With two dimensions, mask 1 1 0 and vectors (1, 2), (5, 6), (9, 9), the sum is (6, 8), the
// mean (3, 4), its length 5 and the result (0.6, 0.8). `hidden` must hold rows * tokens * dims
// floats and `mask` rows * tokens entries; neither is checked here.
std::vector<std::vector<float>> pool_and_normalise(std::span<const float> hidden,
                                                   std::span<const std::int64_t> mask, std::size_t rows,
                                                   std::size_t tokens, std::size_t dims) {
    std::vector<std::vector<float>> out(rows, std::vector<float>(dims, 0.0f));
    for (std::size_t r = 0; r < rows; ++r) {
        auto& v = out[r];
        float count = 0.0f;
        for (std::size_t t = 0; t < tokens; ++t) {
            if (mask[r * tokens + t] == 0) continue;
            count += 1.0f;
            // Values lie row by row, then token by token: with 5 tokens a row and 384 dimensions,
            // row 1, token 2 is the eighth vector and starts at 7 * 384 = 2688.
            const float* h = hidden.data() + (r * tokens + t) * dims;
            for (std::size_t d = 0; d < dims; ++d) v[d] += h[d];
        }
        // A row without tokens keeps its zeros; dividing by the count would make them NaN.
        if (count == 0.0f) continue;
        float sum = 0.0f;
        for (float& x : v) {
            x /= count;
            sum += x * x;
        }
        // The small term keeps the divisor above zero when the mean itself is all zeros.
        const float norm = std::sqrt(sum) + 1e-12f;
        for (float& x : v) x /= norm;
    }
    return out;
}

// Holds what one engine needs for its whole life. The environment is declared before the session
// because members are destroyed in reverse order, and the session must go first.
struct Engine::Impl {
    const Api* api;
    Owned<OrtEnv> env;
    Owned<OrtSession> session;
    Owned<OrtMemoryInfo> memory;
    // In the model's own order, which embed_ids follows when it pairs names with tensors.
    std::vector<std::string> inputs;
    std::string output = "last_hidden_state";

    // Members go in reverse: the memory description, the session, then the
    // environment it runs in.
    explicit Impl(const Api* a)
        : api(a), env(a, kReleaseEnv), session(a, kReleaseSession), memory(a, kReleaseMemoryInfo) {}
};

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr needs to delete it.
Engine::~Engine() = default;

const std::vector<std::string>& Engine::input_names() const { return impl_->inputs; }

// Builds the engine step by step into `impl`. An early return destroys it, and with it whatever
// was already created.
Result<std::unique_ptr<Engine>> open_engine(const std::filesystem::path& model_file) {
    const Api* api = TRY(open_library());
    auto impl = std::make_unique<Engine::Impl>(api);
    // An empty result means the call succeeded and the next step may run; `what` becomes the front
    // of the error text.
    auto fail = [&](std::string_view what, OrtStatus* status) -> std::optional<CoreError> {
        if (auto text = api->failure(status)) return engine_error(what, *text);
        return std::nullopt;
    };
    if (auto e = fail("starting the engine",
                      api->fn<CreateEnvFn>(kCreateEnv)(kLoggingFatal, "trelvin", &impl->env.ptr)))
        return std::unexpected(*e);
    // The options matter only while the session is being created, so they are released when this
    // function returns.
    Owned<OrtSessionOptions> options(api, kReleaseSessionOptions);
    if (auto e =
            fail("session options", api->fn<CreateSessionOptionsFn>(kCreateSessionOptions)(&options.ptr)))
        return std::unexpected(*e);
    if (auto e = fail(model_file.string(),
                      api->fn<CreateSessionFn>(kCreateSession)(impl->env.ptr, model_file.c_str(), options.ptr,
                                                               &impl->session.ptr)))
        return std::unexpected(*e);
    if (auto e = fail("memory description", api->fn<CreateCpuMemoryInfoFn>(kCreateCpuMemoryInfo)(
                                                kArenaAllocator, kMemTypeDefault, &impl->memory.ptr)))
        return std::unexpected(*e);

    OrtAllocator* allocator = nullptr;  // the library's own; never released
    if (auto e =
            fail("allocator", api->fn<GetDefaultAllocatorFn>(kGetAllocatorWithDefaultOptions)(&allocator)))
        return std::unexpected(*e);
    auto names = [&](Slot count_slot, Slot name_slot) -> Result<std::vector<std::string>> {
        std::size_t count = 0;
        if (auto e = fail("model inputs", api->fn<SessionGetCountFn>(count_slot)(impl->session.ptr, &count)))
            return std::unexpected(*e);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            if (auto e = fail("model inputs",
                              api->fn<SessionGetNameFn>(name_slot)(impl->session.ptr, i, allocator, &name)))
                return std::unexpected(*e);
            // The library allocated the name, so it is copied and then given back to the same
            // allocator.
            out.emplace_back(name);
            (void)api->failure(api->fn<AllocatorFreeFn>(kAllocatorFree)(allocator, name));
        }
        return out;
    };
    impl->inputs = TRY(names(kSessionGetInputCount, kSessionGetInputName));
    auto outputs = TRY(names(kSessionGetOutputCount, kSessionGetOutputName));
    for (const auto& name : impl->inputs) {
        // embed_ids has data for these three names only and hands the zeroed types to whatever is
        // neither of the first two. Refusing other names here is what makes that choice right.
        if (name != "input_ids" && name != "attention_mask" && name != "token_type_ids")
            return std::unexpected(CoreError::config(
                fmt::format("{}: the model asks for an unknown input `{}`", model_file.string(), name)));
    }
    // The other two inputs are optional: a model without attention_mask still has its padding left
    // out, because the pooling applies the mask itself.
    if (std::find(impl->inputs.begin(), impl->inputs.end(), "input_ids") == impl->inputs.end())
        return std::unexpected(
            CoreError::config(fmt::format("{}: the model takes no input_ids", model_file.string())));
    if (std::find(outputs.begin(), outputs.end(), impl->output) == outputs.end())
        return std::unexpected(CoreError::config(
            fmt::format("{}: the model has no output last_hidden_state", model_file.string())));
    return std::make_unique<Engine>(std::move(impl));
}

// Gives one vector per row of `batch`, in the same order. The rows may differ in length; they are
// padded at the end to the longest.
Result<std::vector<std::vector<float>>> Engine::embed_ids(const std::vector<std::vector<std::int64_t>>& batch,
                                                          std::int64_t pad_id) const {
    if (batch.empty()) return std::vector<std::vector<float>>{};
    const Api* api = impl_->api;
    const std::size_t rows = batch.size();
    std::size_t tokens = 0;
    for (const auto& ids : batch) tokens = std::max(tokens, ids.size());
    // With no token in any row there is nothing to run, and each row gets the zero vector that the
    // pooling gives an empty row.
    if (tokens == 0)
        return std::vector<std::vector<float>>(rows, std::vector<float>(kEmbeddingDimensions, 0.0f));

    // Padding fills the buffers first and the rows are copied over it. For rows {5, 6, 7} and {8}
    // with pad id 1, ids becomes 5 6 7 8 1 1 and mask 1 1 1 1 0 0.
    std::vector<std::int64_t> ids(rows * tokens, pad_id), mask(rows * tokens, 0), types(rows * tokens, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        std::copy(batch[r].begin(), batch[r].end(), ids.begin() + static_cast<std::ptrdiff_t>(r * tokens));
        std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(r * tokens), batch[r].size(), 1);
    }
    const std::int64_t shape[2] = {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(tokens)};
    auto fail = [&](OrtStatus* status) -> std::optional<CoreError> {
        if (auto text = api->failure(status)) return CoreError::config(*text);
        return std::nullopt;
    };

    std::vector<Owned<OrtValue>> values;
    values.reserve(impl_->inputs.size());
    std::vector<const char*> names;
    std::vector<const OrtValue*> inputs;
    for (const auto& name : impl_->inputs) {
        auto& data = name == "input_ids" ? ids : name == "attention_mask" ? mask : types;
        values.emplace_back(api, kReleaseValue);
        // The tensor uses the buffer in place without copying it. ids, mask and types must
        // therefore keep their size and outlive the run; being declared before `values`, they are
        // destroyed after it.
        if (auto e = fail(api->fn<CreateTensorWithDataFn>(kCreateTensorWithDataAsOrtValue)(
                impl_->memory.ptr, data.data(), data.size() * sizeof(std::int64_t), shape, 2, kElementInt64,
                &values.back().ptr)))
            return std::unexpected(*e);
        // The pointer refers to the string in impl_->inputs, which outlives the call.
        names.push_back(name.c_str());
        inputs.push_back(values.back().ptr);
    }
    Owned<OrtValue> output(api, kReleaseValue);
    const char* output_name = impl_->output.c_str();
    // Null run options mean the defaults, and the null output pointer asks the library to allocate
    // the result, which `output` then owns.
    if (auto e = fail(api->fn<RunFn>(kRun)(impl_->session.ptr, nullptr, names.data(), inputs.data(),
                                           inputs.size(), &output_name, 1, &output.ptr)))
        return std::unexpected(*e);

    Owned<OrtTensorTypeAndShapeInfo> info(api, kReleaseTensorTypeAndShapeInfo);
    if (auto e = fail(api->fn<GetTensorTypeAndShapeFn>(kGetTensorTypeAndShape)(output.ptr, &info.ptr)))
        return std::unexpected(*e);
    int type = 0;
    std::size_t rank = 0;
    if (auto e = fail(api->fn<GetTensorElementTypeFn>(kGetTensorElementType)(info.ptr, &type)))
        return std::unexpected(*e);
    if (auto e = fail(api->fn<GetDimensionsCountFn>(kGetDimensionsCount)(info.ptr, &rank)))
        return std::unexpected(*e);
    std::int64_t dims[3] = {0, 0, 0};
    // `dims` has room for three sizes, so they are read only at that rank; any other rank is
    // refused below.
    if (rank == 3) {
        if (auto e = fail(api->fn<GetDimensionsFn>(kGetDimensions)(info.ptr, dims, 3)))
            return std::unexpected(*e);
    }
    // The span below trusts this check for its length. Two rows of 5 tokens must come back as [2,
    // 5, 384], which is 3840 floats; a smaller tensor would be read past its end.
    if (type != kElementFloat || rank != 3 || dims[0] != shape[0] || dims[1] != shape[1] ||
        dims[2] != static_cast<std::int64_t>(kEmbeddingDimensions))
        return std::unexpected(CoreError::config(
            fmt::format("last_hidden_state is not [{}, {}, {}] floats", rows, tokens, kEmbeddingDimensions)));
    void* data = nullptr;
    if (auto e = fail(api->fn<GetTensorMutableDataFn>(kGetTensorMutableData)(output.ptr, &data)))
        return std::unexpected(*e);
    std::span<const float> hidden(static_cast<const float*>(data), rows * tokens * kEmbeddingDimensions);
    // The data still belongs to `output`; the pooling writes its results into vectors of its own,
    // so nothing returned points into the tensor.
    return pool_and_normalise(hidden, mask, rows, tokens, kEmbeddingDimensions);
}

}  // namespace trelvin::notes

#if defined(TRELVIN_SANITIZE)
// ONNX Runtime keeps one small allocation of its own start-up for the rest
// of the process; the leak check is about our code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
#endif
