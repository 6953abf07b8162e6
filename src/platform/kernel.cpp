/*
 * Implements the kernel's function tables over standard threads: callers reach events, tasks,
 * worker pools, extensions and named values through plain function pointers, which find their
 * state through the one active Kernel. Events share the kernel's mutex and condition; a finished
 * task or an idle pool reports by posting an event, which wakes the threads in task_wait.
 * WorkerGang stands apart from the tables and runs indexed loops with its own lock. Locks nest in
 * one direction, a pool's or the task list's mutex first and the event mutex inside it, and this
 * order must be kept to avoid deadlock.
 */
#include "platform/kernel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <set>

#include "host/status.h"
#include "platform/kernel_objects.h"

namespace tavro::platform {

namespace {

// Set by the constructor and dereferenced without a check by active(), so a Kernel must exist
// before any entry point that uses it is called.
Kernel* g_kernel = nullptr;

// ---------------------------------------------------------------- events

struct Event : KernelEvent {
    std::atomic<bool> posted{false};
    std::int32_t status = 0;
};

// Waits of a few tens of microseconds are common between a pool's batches:
// a waiter first spins briefly on the condition before it sleeps.
template <class Ready>
bool spin_until(Ready ready) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (int i = 0;; ++i) {
        if (ready()) return true;
        // The clock is read on every 64th pass (i = 63, 127, ...), which keeps most passes down to
        // the condition and a pause. A false result just means that the time is up: callers must
        // check again under their lock.
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > limit) return false;
        __builtin_ia32_pause();
    }
}

void event_destroy(KernelEvent* e) { delete static_cast<Event*>(e); }

// Clears the flag alone; the status of the last post stays until the next post overwrites it.
void event_reset(KernelEvent* e) {
    std::lock_guard lock(Kernel::active().eventMutex);
    static_cast<Event*>(e)->posted = false;
}

void event_post(KernelEvent* e, std::int32_t status) {
    Kernel& k = Kernel::active();
    {
        std::lock_guard lock(k.eventMutex);
        auto* ev = static_cast<Event*>(e);
        ev->posted = true;
        ev->status = status;
    }
    // Every event shares this condition, so all waiters must wake and check their own lists;
    // waking one could pick a thread that waits for a different event. The event itself is not
    // touched after the unlock, since a waiter may already have destroyed it.
    k.eventCondition.notify_all();
}

// Polling needs no lock: the flag is atomic, and a post's writes are visible
// once the flag is seen set.
std::int32_t event_test(KernelEvent* e) {
    return static_cast<Event*>(e)->posted.load(std::memory_order_acquire) ? 1 : 0;
}

// Takes the lock because a post sets the flag before the status: a thread that has just polled the
// flag as set waits here until the status is in place.
std::int32_t event_status(KernelEvent* e) {
    std::lock_guard lock(Kernel::active().eventMutex);
    return static_cast<Event*>(e)->status;
}

const KernelEventOps kEventOps = {&event_destroy, &event_reset, &event_post, &event_test, &event_status};

// ---------------------------------------------------------------- tasks

std::int32_t task_wait(KernelTask*, std::int32_t count, KernelEvent** events, std::int32_t* result, std::uint8_t,
                       std::int32_t) {
    Kernel& k = Kernel::active();
    // The outcome of the spin is ignored; the loop below decides under the lock.
    spin_until([&] {
        for (std::int32_t i = 0; i < count; ++i) {
            if (events[i] != nullptr && static_cast<Event*>(events[i])->posted.load(std::memory_order_acquire)) return true;
        }
        return false;
    });
    std::unique_lock lock(k.eventMutex);
    // The first posted event in list order wins, and null entries are passed over: for {null,
    // posted, posted} the result is 1. The flag is left set, so the event must be reset before it
    // can be waited on afresh. There is no time limit.
    for (;;) {
        for (std::int32_t i = 0; i < count; ++i) {
            if (events[i] != nullptr && static_cast<Event*>(events[i])->posted) {
                if (result != nullptr) *result = i;
                return 0;
            }
        }
        k.eventCondition.wait(lock);
    }
}

thread_local KernelTask* t_currentTask = nullptr;

// The calling thread's handler of floating-point faults.
struct MathHandler {
    KernelMathHandler routine = nullptr;
    KernelTask* task = nullptr;
    void* argument = nullptr;
};
// One slot per thread, because a fault's SIGFPE is delivered to the thread that caused it and the
// handler must find that thread's routine.
thread_local MathHandler t_mathHandler;

void on_math_fault(int, siginfo_t* info, void*) {
    const MathHandler h = t_mathHandler;
    // Without a routine on this thread the fault keeps its usual effect: the default action is
    // restored and the signal raised again, which ends the process.
    if (h.routine == nullptr) {
        std::signal(SIGFPE, SIG_DFL);
        std::raise(SIGFPE);
        return;
    }
    h.routine(h.task, h.argument, info != nullptr ? info->si_code : 0);
}

void* task_add_math_handler(KernelTask* task, KernelMathHandler routine, void* argument, std::int32_t) {
    static std::once_flag installed;
    // The signal action belongs to the whole process, so it is installed once, while the routine
    // is set for each calling thread.
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = &on_math_fault;
        // SA_NODEFER leaves SIGFPE unblocked while the handler runs. The routine may leave through
        // task_resume instead of returning, and a jump buffer that did not save the signal mask
        // would otherwise leave later faults blocked.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGFPE, &action, nullptr);
    });
    // A second call on the same thread replaces the first routine; removal clears the slot and
    // does not bring the earlier one back.
    t_mathHandler = {routine, task, argument};
    return &t_mathHandler;
}

void task_remove_math_handler(KernelTask*, void* handle) {
    // The handle is the address of the adding thread's slot, so a call from another thread changes
    // nothing.
    if (handle == &t_mathHandler) t_mathHandler = {};
}

// The area must be a sigjmp_buf filled by sigsetjmp on this thread, in a function that has not yet
// returned; that sigsetjmp then returns 1.
[[noreturn]] void task_resume(KernelTask*, void* restartArea) {
    siglongjmp(*static_cast<sigjmp_buf*>(restartArea), 1);
}

void task_signal(KernelTask*, std::int64_t, std::int64_t) {}

void task_release(KernelTask* task);

const KernelTaskOps kTaskOps = {&task_wait, &task_release, &task_add_math_handler, &task_remove_math_handler,
                                &task_resume, &task_signal};

// ---------------------------------------------------------------- jqepdl

struct Puddle : PuddlePoolObject {
    PuddleCallback callback = nullptr;
    void* value = nullptr;
    std::mutex mutex;
    std::condition_variable workReady;
    std::deque<void*> queue;
    std::atomic<std::size_t> queued{0};  // mirrors queue.size() for spinning workers
    // Callbacks now running. An empty queue alone does not mean that the pool is idle.
    int active = 0;
    bool stopping = false;
    // Events to post at the next idle moment; each registration is used up by one post.
    std::vector<KernelEvent*> whenEmpty;
    std::vector<std::thread> workers;

    // Posts the waiting events once nothing is queued or running; the caller
    // holds the lock.
    void postIfIdle() {
        // With two items and one worker, the first item's end finds one still queued and posts
        // nothing; the second finds the queue empty and active at 0, and posts.
        if (!queue.empty() || active != 0 || whenEmpty.empty()) return;
        std::vector<KernelEvent*> events;
        events.swap(whenEmpty);
        for (KernelEvent* e : events) e->ops->post(e, 0);
    }

    void work() {
        KernelTask task{&kTaskOps};
        t_currentTask = &task;
        std::unique_lock lock(mutex);
        for (;;) {
            if (queue.empty() && !stopping) {
                // The lock is given up during the spin so that items can be added; the worker
                // watches the atomic mirror because the deque may not be read without the lock.
                lock.unlock();
                spin_until([&] { return queued.load(std::memory_order_acquire) != 0; });
                lock.lock();
            }
            workReady.wait(lock, [&] { return stopping || !queue.empty(); });
            // Shutdown drains the queue: a worker woken with stopping set and three items left
            // still runs them, and leaves once nothing is queued.
            if (queue.empty()) break;  // stopping
            void* item = queue.front();
            queue.pop_front();
            queued.store(queue.size(), std::memory_order_release);
            // Raised in the same locked section that takes the item, so no other thread can see an
            // empty queue and zero active while this item is still to run.
            ++active;
            lock.unlock();
            callback(value, item);
            lock.lock();
            --active;
            postIfIdle();
        }
        t_currentTask = nullptr;
    }
};

std::int32_t puddle_enqueue(PuddlePoolObject* p, void* item, std::int64_t, std::int64_t, std::int64_t) {
    auto* pool = static_cast<Puddle*>(p);
    {
        std::lock_guard lock(pool->mutex);
        // Once shutdown has begun the item is refused with 1 and stays with the caller.
        if (pool->stopping) return 1;
        pool->queue.push_back(item);
        pool->queued.store(pool->queue.size(), std::memory_order_release);
    }
    pool->workReady.notify_one();
    return 0;
}

std::int32_t puddle_post_when_empty(PuddlePoolObject* p, KernelEvent* event) {
    auto* pool = static_cast<Puddle*>(p);
    if (event == nullptr) return 1;
    std::lock_guard lock(pool->mutex);
    pool->whenEmpty.push_back(event);
    // A pool that is already idle posts at once; otherwise the event would wait for a later item
    // to finish.
    pool->postIfIdle();
    return 0;
}

void puddle_reset(PuddlePoolObject* p) {
    auto* pool = static_cast<Puddle*>(p);
    std::lock_guard lock(pool->mutex);
    // Waiting events are dropped without being posted; queued items are not affected.
    pool->whenEmpty.clear();
}

void puddle_shutdown(PuddlePoolObject* p, std::int64_t, std::int64_t, std::int64_t) {
    auto* pool = static_cast<Puddle*>(p);
    {
        std::lock_guard lock(pool->mutex);
        pool->stopping = true;
    }
    pool->workReady.notify_all();
    // Joining waits for the queued items as well, so this must not be called from one of the
    // pool's own callbacks. The list is cleared afterwards, which lets puddle_destroy follow an
    // explicit shutdown.
    for (std::thread& t : pool->workers) {
        if (t.joinable()) t.join();
    }
    pool->workers.clear();
}

void puddle_destroy(PuddlePoolObject* p) {
    puddle_shutdown(p, 0, 0, 0);
    delete static_cast<Puddle*>(p);
}

const PuddlePoolOps kPuddleOps = {&puddle_enqueue, &puddle_post_when_empty, &puddle_reset, &puddle_shutdown,
                                  &puddle_destroy};

PuddlePoolObject* puddle_create(PuddleExtension*, std::int32_t workers, std::int32_t, std::int32_t,
                                PuddleCallback callback, void* value, void*, std::uint32_t) {
    if (workers < 1 || workers > 1024 || callback == nullptr) return nullptr;
    auto* pool = new Puddle;
    pool->ops = &kPuddleOps;
    pool->callback = callback;
    pool->value = value;
    start_threads(pool->workers, workers, [pool] { pool->work(); });
    // A pool with fewer workers than asked for counts as a failure; destroying it joins those that
    // did start.
    if (pool->workers.size() < static_cast<std::size_t>(workers)) {
        puddle_destroy(pool);
        return nullptr;
    }
    return pool;
}

void puddle_extension_destroy(PuddleExtension* e) { delete e; }

const PuddleExtensionOps kPuddleExtensionOps = {&puddle_create, &puddle_extension_destroy};

}  // namespace

struct Kernel::Task : KernelTask {
    std::thread thread;
    // Guarded by the kernel's eventMutex, not by the task list's lock.
    bool finished = false;
};

int physical_core_count() {
    std::ifstream in("/proc/cpuinfo");
    // Core ids repeat from one package to the next, so the pair is counted: two packages with
    // cores 0 and 1 and two threads per core give eight entries but four pairs. A package's id
    // must come before its core id, and stays "0" if none is listed.
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, physical = "0";
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Cuts the padding before the colon: "core id", two tabs, ": 3" gives the key "core id"
        // and the value "3".
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "physical id") physical = value;
        else if (key == "core id") cores.insert({physical, value});
    }
    if (!cores.empty()) return static_cast<int>(cores.size());
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

struct WorkerGang::State {
    std::mutex mutex;
    std::condition_variable wake;      // a loop to run, or the end
    std::condition_variable finished;  // the last worker has left the loop
    // Points at the function passed to run, which outlives the loop because run returns after the
    // last worker has left it.
    const std::function<void(std::size_t)>* job = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    // Written under the lock; atomic so that waiters can spin on them first.
    std::atomic<std::uint64_t> loop{0};  // counts the loops run, so that a worker joins each once
    std::atomic<std::size_t> running{0};  // workers still in the current loop
    std::atomic<bool> stopping{false};
    std::exception_ptr failure;
    std::vector<std::thread> workers;

    // Runs the job for indices until none is left, keeping the first
    // exception.
    void drain() {
        for (;;) {
            // Each index goes to one thread. With count 5 and three threads, 0 to 4 run jobs and
            // 5, 6 and 7 end the three drains. Relaxed order is enough, as job and count were
            // published under the mutex.
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                (*job)(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                // Later exceptions are dropped, and the remaining indices still run.
                if (!failure) failure = std::current_exception();
            }
        }
    }

    // Loops follow each other closely (a read runs one after another): a
    // worker spins briefly for the next before it sleeps.
    void work() {
        // Starts at the counter's initial value, so a thread that starts late, after the first run
        // has raised loop to 1, still joins that loop; run has already counted it in running.
        std::uint64_t seen = 0;
        for (;;) {
            spin_until([&] { return stopping.load(std::memory_order_acquire) || loop.load(std::memory_order_acquire) != seen; });
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || loop != seen; });
            if (stopping) return;
            seen = loop;
            lock.unlock();
            drain();
            if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // Taking the lock before notifying keeps the wake-up from falling between the
                // caller's check of running and its sleep.
                lock.lock();
                finished.notify_one();
            }
        }
    }
};

WorkerGang::WorkerGang(int threads) : state_(std::make_unique<State>()) {
    State* s = state_.get();
    // Fewer workers than asked for: the loops still run, more slowly.
    start_threads(s->workers, threads - 1, [s] { s->work(); });
}

WorkerGang::~WorkerGang() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock so that a worker about to sleep cannot miss it.
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (std::thread& t : state_->workers) t.join();
}

int WorkerGang::threads() const { return static_cast<int>(state_->workers.size()) + 1; }

// One loop at a time: the shared fields are overwritten here, so run must not be called from two
// threads at once or from within a job.
void WorkerGang::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    State& s = *state_;
    // Idle workers wait for the next loop and touch none of this.
    const bool alone = s.workers.empty() || count <= 1;
    {
        std::lock_guard lock(s.mutex);
        s.job = &job;
        s.count = count;
        s.next.store(0, std::memory_order_relaxed);
        s.failure = nullptr;
        if (!alone) {
            // Counts every worker, even one that will find no index left, and is set before loop
            // moves on. The next run therefore cannot begin while a worker is still in this one.
            s.running = s.workers.size();
            ++s.loop;
        }
    }
    if (!alone) s.wake.notify_all();
    s.drain();
    // When the caller works alone, running is already 0 and neither wait delays it.
    spin_until([&] { return s.running.load(std::memory_order_acquire) == 0; });
    std::unique_lock lock(s.mutex);
    s.finished.wait(lock, [&] { return s.running == 0; });
    if (s.failure) std::rethrow_exception(s.failure);
}

Kernel::Kernel() {
    g_kernel = this;
    handle_.jqEventCreate = &Kernel::eventCreate;
    handle_.jqJournalCreate = nullptr;
    handle_.jqPoolCreate = &create_kernel_pool;
    handle_.jqExtensionLoad = &Kernel::extensionLoad;
    handle_.jqTaskCreate = &Kernel::taskCreate;
    handle_.jqCurrentTask = &Kernel::currentTask;
    handle_.jqNameExists = &Kernel::nameExists;
    handle_.jqNameValueGet = &Kernel::nameValueGet;
    handle_.jqNameValueSet = &Kernel::nameValueSet;
    handle_.jqDefaultTask = &Kernel::defaultTask;
    handle_.jqTimeChanged = nullptr;
    handle_.jqExtensionProvide = &Kernel::extensionProvide;
    const unsigned cpus = std::thread::hardware_concurrency();
    values_["host.cpucount"] = static_cast<std::int64_t>(cpus == 0 ? 1 : cpus);
    values_["host.cpucorecount"] = static_cast<std::int64_t>(physical_core_count());
    values_["JQNLS.ORV_SESSION_CEI"] = kSessionEncoding;
}

Kernel::~Kernel() {
    // Joining comes first because tasks that are ending still use the event mutex and post through
    // active(), which needs g_kernel.
    joinTasks(true);
    if (t_currentTask == defaultTask_.get()) t_currentTask = nullptr;
    if (g_kernel == this) g_kernel = nullptr;
}

Kernel& Kernel::active() { return *g_kernel; }

void Kernel::releaseTask(KernelTask* task) {
    std::unique_ptr<Task> released;
    {
        std::lock_guard lock(tasksMutex_);
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            if (it->get() == task) {
                released = std::move(*it);
                tasks_.erase(it);
                break;
            }
        }
    }
    // Joined after the list's lock is released, since the routine may itself create or release
    // tasks. An unknown pointer has no effect.
    if (released && released->thread.joinable()) released->thread.join();
}

namespace {

void task_release(KernelTask* task) { Kernel::active().releaseTask(task); }

}  // namespace

void Kernel::adoptCallingThread() {
    if (!defaultTask_) defaultTask_ = std::make_unique<KernelTask>(KernelTask{&kTaskOps});
    t_currentTask = defaultTask_.get();
}

void Kernel::joinTasks(bool wait) {
    std::vector<std::unique_ptr<Task>> done;
    {
        std::lock_guard lock(tasksMutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            bool finished;
            {
                std::lock_guard elock(eventMutex);
                finished = (*it)->finished;
            }
            // A task that is still running stays listed unless wait is set; the joins follow
            // outside the lock.
            if (wait || finished) {
                done.push_back(std::move(*it));
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : done) {
        if (t->thread.joinable()) t->thread.join();
    }
}

void Kernel::setValue(const std::string& name, Value value) {
    std::lock_guard lock(valuesMutex_);
    values_[name] = std::move(value);
}

bool Kernel::getValue(const std::string& name, Value* value) const {
    {
        std::lock_guard lock(valuesMutex_);
        auto it = values_.find(name);
        if (it != values_.end()) {
            *value = it->second;
            return true;
        }
    }
    // Names under OSENV. are the process environment.
    if (name.rfind("OSENV.", 0) == 0) {
        // Reached when the store has no such name, so a stored value hides the environment's.
        // "OSENV.HOME" looks up HOME.
        if (const char* env = std::getenv(name.c_str() + 6)) {
            *value = std::string(env);
            return true;
        }
    }
    return false;
}

KernelEvent* Kernel::eventCreate() {
    auto* e = new Event;
    e->ops = &kEventOps;
    return e;
}

void* Kernel::extensionLoad(const char32_t* name, std::int32_t length, std::int32_t) {
    Kernel& k = active();
    if (!k.extensionsAvailable_ || name == nullptr) return nullptr;
    const std::u32string wanted(name, static_cast<std::size_t>(length));
    if (wanted == U"jqepdl") {
        auto* ext = new PuddleExtension;
        ext->ops = &kPuddleExtensionOps;
        return ext;
    }
    if (wanted == U"jqeavl") return load_tree_extension();
    if (wanted == U"jqeaa") return load_assoc_extension();
    if (wanted == U"jqefmt") return load_format_extension();
    // The built-in names are compared first, so a loader provided under one of them is not
    // reached.
    const auto provided = k.providedExtensions_.find(wanted);
    return provided != k.providedExtensions_.end() ? provided->second() : nullptr;
}

void Kernel::extensionProvide(const char32_t* name, std::int32_t length, KernelExtensionLoader loader) {
    if (name == nullptr || loader == nullptr) return;
    active().providedExtensions_[std::u32string(name, static_cast<std::size_t>(length))] = loader;
}

KernelTask* Kernel::taskCreate(KernelTaskRoutine routine, void* argument, KernelEvent* endEvent) {
    Kernel& k = active();
    auto task = std::make_unique<Task>();
    task->ops = &kTaskOps;
    Task* raw = task.get();
    try {
        // Held until the task is listed, so that joinTasks and releaseTask cannot run between the
        // thread's start and its entry in the list.
        std::lock_guard lock(k.tasksMutex_);
        raw->thread = std::thread([raw, routine, argument, endEvent, &k] {
            t_currentTask = raw;
            routine(argument);
            t_currentTask = nullptr;
            {
                std::lock_guard elock(k.eventMutex);
                raw->finished = true;
            }
            // Posted after finished is set, so a thread woken by this event that calls
            // joinTasks(false) finds the task ready to join.
            if (endEvent != nullptr) endEvent->ops->post(endEvent, 0);
        });
        k.tasks_.push_back(std::move(task));
    } catch (const std::system_error&) {
        // No thread was started, so the end event will not be posted.
        return nullptr;
    }
    return raw;
}

KernelTask* Kernel::currentTask() { return t_currentTask; }

KernelTask* Kernel::defaultTask() { return active().defaultTask_.get(); }

std::int32_t Kernel::nameExists(const char* name, std::int32_t length) {
    Value v;
    return active().getValue(std::string(name, static_cast<std::size_t>(length)), &v) ? 1 : 0;
}

std::int32_t Kernel::nameValueGet(const char* name, std::int32_t length, std::int32_t type, void* out,
                                  std::int64_t* size) {
    Value v;
    if (!active().getValue(std::string(name, static_cast<std::size_t>(length)), &v)) return static_cast<std::int32_t>(kNameValueAbsent);
    constexpr auto kWrongType = static_cast<std::int32_t>(kNameValueWrongType);
    switch (type) {
    case kNameValueInt64: {
        std::int64_t n = 0;
        if (auto* i = std::get_if<std::int64_t>(&v)) n = *i;
        else if (auto* d = std::get_if<double>(&v)) n = static_cast<std::int64_t>(*d);
        else {
            const std::string& s = std::get<std::string>(v);
            char* end = nullptr;
            errno = 0;
            n = std::strtoll(s.c_str(), &end, 10);
            // The whole text must be a number within range: "12" gives 12, while an empty text,
            // "12x" or a value beyond 64 bits is a wrong type.
            if (s.empty() || *end != '\0' || errno == ERANGE) return kWrongType;
        }
        *static_cast<std::int64_t*>(out) = n;
        if (size != nullptr) *size = 8;
        return 0;
    }
    case kNameValueDouble: {
        double d = 0;
        if (auto* i = std::get_if<std::int64_t>(&v)) d = static_cast<double>(*i);
        else if (auto* r = std::get_if<double>(&v)) d = *r;
        else {
            const std::string& s = std::get<std::string>(v);
            char* end = nullptr;
            d = std::strtod(s.c_str(), &end);
            if (s.empty() || *end != '\0') return kWrongType;
        }
        *static_cast<double*>(out) = d;
        if (size != nullptr) *size = 8;
        return 0;
    }
    case kNameValueText: {
        std::string s;
        if (auto* i = std::get_if<std::int64_t>(&v)) s = std::to_string(*i);
        else if (auto* r = std::get_if<double>(&v)) s = std::to_string(*r);
        else s = std::get<std::string>(v);
        // On entry size holds the room in out, on return the full length. "abcdef" with room for 4
        // copies "abcd", sets size to 6 and returns -3, so the caller can retry with enough room.
        // No terminating zero is written.
        const std::int64_t capacity = size != nullptr ? *size : 0;
        const std::int64_t n = std::min<std::int64_t>(capacity, static_cast<std::int64_t>(s.size()));
        if (n > 0) std::memcpy(out, s.data(), static_cast<std::size_t>(n));
        if (size != nullptr) *size = static_cast<std::int64_t>(s.size());
        return capacity < static_cast<std::int64_t>(s.size()) ? -3 : 0;
    }
    default: return static_cast<std::int32_t>(kNameValueWrongType);
    }
}

std::int32_t Kernel::nameValueSet(const char* name, std::int32_t length, std::int32_t type, const void* value,
                                  std::int64_t size) {
    const std::string key(name, static_cast<std::size_t>(length));
    switch (type) {
    case kNameValueInt64: active().setValue(key, *static_cast<const std::int64_t*>(value)); return 0;
    case kNameValueDouble: active().setValue(key, *static_cast<const double*>(value)); return 0;
    case kNameValueText:
        // The length comes from size, so the text needs no terminator; the numeric types ignore
        // size.
        active().setValue(key, std::string(static_cast<const char*>(value), static_cast<std::size_t>(size)));
        return 0;
    default: return static_cast<std::int32_t>(kNameValueWrongType);
    }
}

}  // namespace tavro::platform
