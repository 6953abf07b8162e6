// The kernel layer over std::thread: events, tasks and waits, the worker-pool
// extension "jqepdl", and the name/value store.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "host/kernel.h"

namespace tavro::platform {

// The session encoding's identifier under "JQNLS.ORV_SESSION_CEI" (UTF-8).
inline constexpr std::int64_t kSessionEncoding = 20;

class Kernel {
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    KernelHandle* handle() { return &handle_; }

    // Makes the calling thread's task the kernel's default task (the step's
    // thread).
    void adoptCallingThread();
    // Joins the tasks whose routines have returned; with wait, all of them.
    void joinTasks(bool wait);
    // Joins one task made by jqTaskCreate and forgets it.
    void releaseTask(KernelTask* task);

    // Name/value store.
    using Value = std::variant<std::int64_t, double, std::string>;
    void setValue(const std::string& name, Value value);
    bool getValue(const std::string& name, Value* value) const;

    // Makes extension loading fail (for tests of the callers' reports).
    void setExtensionsAvailable(bool on) { extensionsAvailable_ = on; }

    // The kernel of the running host, for the C-style entry points.
    static Kernel& active();

    // Event waits share one lock and condition.
    std::mutex eventMutex;
    std::condition_variable eventCondition;

private:
    struct Task;
    KernelHandle handle_{};
    mutable std::mutex valuesMutex_;
    std::map<std::string, Value> values_;
    std::mutex tasksMutex_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::unique_ptr<KernelTask> defaultTask_;
    bool extensionsAvailable_ = true;
    std::map<std::u32string, KernelExtensionLoader> providedExtensions_;

    static KernelEvent* eventCreate();
    static void* extensionLoad(const char32_t* name, std::int32_t length, std::int32_t zero);
    static void extensionProvide(const char32_t* name, std::int32_t length, KernelExtensionLoader loader);
    static KernelTask* taskCreate(KernelTaskRoutine routine, void* argument, KernelEvent* endEvent);
    static KernelTask* currentTask();
    static KernelTask* defaultTask();
    static std::int32_t nameExists(const char* name, std::int32_t length);
    static std::int32_t nameValueGet(const char* name, std::int32_t length, std::int32_t type, void* value,
                                     std::int64_t* size);
    static std::int32_t nameValueSet(const char* name, std::int32_t length, std::int32_t type, const void* value,
                                     std::int64_t size);
};

// Number of physical cores of the machine (distinct core ids), at least 1.
int physical_core_count();

// Worker threads for the host's own data-parallel loops (reading a table):
// the workers live as long as the gang, so that a loop run many times pays
// for its threads once. run(count, job) calls job(i) once for every i in
// [0, count), on the workers and the calling thread, handing out indices
// in rising order as threads come free, and returns when every call has
// returned; an exception from a job is rethrown on the calling thread once
// the others have finished.
// Starts up to count threads running work into threads; fewer when the
// system refuses one or there is no memory for its state, and those that
// started are the caller's to join (a failure thrown past them would leave
// joinable threads to be destroyed, which ends the process).
template <class Work>
void start_threads(std::vector<std::thread>& threads, int count, const Work& work) {
    try {
        threads.reserve(threads.size() + static_cast<std::size_t>(std::max(count, 0)));
        for (int w = 0; w < count; ++w) threads.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

class WorkerGang {
public:
    // threads counts the calling thread: 1 runs every job on the caller.
    // Fewer workers start when the system refuses more threads or there is
    // no memory for them.
    explicit WorkerGang(int threads);
    ~WorkerGang();
    WorkerGang(const WorkerGang&) = delete;
    WorkerGang& operator=(const WorkerGang&) = delete;

    int threads() const;
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavro::platform
