// Semaphores and the image list of the stand-in kernel.

#include <OS.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <limits.h>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One counting semaphore; lock guards count, deleted and name, and freed is signalled on every
// release and on deletion.
struct Semaphore {
    std::mutex lock;
    std::condition_variable freed;
    int64 count = 0;  // may go below 0 only while waiters are queued
    bool deleted = false;
    std::string name;
};

// A century in microseconds, 100*365*24*3600*1000000 = 3153600000000000; longer timeouts are
// waited on without a deadline.
constexpr bigtime_t kForever = bigtime_t(100) * 365 * 24 * 3600 * 1000000;

std::mutex gSemTableLock;
// Ids map to shared owners, so a waiter's own reference keeps the Semaphore alive after delete_sem
// drops the table's.
std::map<sem_id, std::shared_ptr<Semaphore>> gSems;
sem_id gNextSem = 1;

// The semaphore and a reference that keeps it alive through a wait that
// delete_sem ends.
std::shared_ptr<Semaphore> FindSem(sem_id sem)
{
    std::lock_guard<std::mutex> table(gSemTableLock);
    auto it = gSems.find(sem);
    return it == gSems.end() ? nullptr : it->second;
}

}  // namespace

sem_id create_sem(int32 count, const char* name)
{
    if (count < 0)
        return B_BAD_VALUE;
    auto sem = std::make_shared<Semaphore>();
    sem->count = count;
    // A null name becomes empty; a longer one is cut to B_OS_NAME_LENGTH - 1 = 31 characters.
    sem->name = name ? std::string(name, strnlen(name, B_OS_NAME_LENGTH - 1)) : std::string();
    std::lock_guard<std::mutex> table(gSemTableLock);
    // Ids start at 1 and are never reused; the counter stops below INT32_MAX, so the last id
    // handed out is INT32_MAX - 1 and every later call fails.
    if (gNextSem == INT32_MAX)
        return B_NO_MORE_SEMS;
    sem_id id = gNextSem++;
    gSems[id] = std::move(sem);
    return id;
}

status_t delete_sem(sem_id id)
{
    std::shared_ptr<Semaphore> sem;
    {
        std::lock_guard<std::mutex> table(gSemTableLock);
        auto it = gSems.find(id);
        if (it == gSems.end())
            return B_BAD_SEM_ID;
        // Taking the entry out of the table first makes later lookups answer B_BAD_SEM_ID, while
        // threads already waiting still hold the object.
        sem = std::move(it->second);
        gSems.erase(it);
    }
    std::lock_guard<std::mutex> guard(sem->lock);
    // Set under the semaphore's own lock, so a waiter cannot check its predicate between the flag
    // and the wakeup and miss it.
    sem->deleted = true;
    sem->freed.notify_all();
    return B_OK;
}

status_t acquire_sem(sem_id sem)
{
    // Flags 0 make the wait untimed, so the timeout argument is ignored.
    return acquire_sem_etc(sem, 1, 0, 0);
}

status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout)
{
    if (count < 1)
        return B_BAD_VALUE;
    std::shared_ptr<Semaphore> sem = FindSem(id);
    if (!sem)
        return B_BAD_SEM_ID;
    bool timed = (flags & (B_RELATIVE_TIMEOUT | B_ABSOLUTE_TIMEOUT)) != 0;
    if (timed && (flags & B_ABSOLUTE_TIMEOUT) && timeout != B_INFINITE_TIMEOUT)
        timeout -= system_time();
    timeout = std::max<bigtime_t>(timeout, 0);
    // A deadline beyond a century is no deadline (and would overflow the
    // clock's arithmetic).
    if (timeout > kForever)
        timed = false;
    std::unique_lock<std::mutex> guard(sem->lock);
    // Deletion also ends the wait; the deleted check after it tells the two apart.
    auto ready = [&] { return sem->deleted || sem->count >= count; };
    if (!timed) {
        sem->freed.wait(guard, ready);
    } else if (!ready()) {
        if (timeout == 0)
            return B_WOULD_BLOCK;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
        // With the predicate, a false return means the deadline passed while the units were still
        // short and the semaphore alive.
        if (!sem->freed.wait_until(guard, deadline, ready))
            return B_TIMED_OUT;
    }
    if (sem->deleted)
        return B_BAD_SEM_ID;
    // Units are taken only after the wait and all at once: asking for 3 with 2 free keeps waiting
    // rather than taking 2.
    sem->count -= count;
    return B_OK;
}

status_t release_sem(sem_id sem)
{
    return release_sem_etc(sem, 1, 0);
}

status_t release_sem_etc(sem_id id, int32 count, uint32)
{
    if (count < 0)
        return B_BAD_VALUE;
    std::shared_ptr<Semaphore> sem = FindSem(id);
    if (!sem)
        return B_BAD_SEM_ID;
    std::lock_guard<std::mutex> guard(sem->lock);
    if (sem->deleted)
        return B_BAD_SEM_ID;
    // Summed in 64 bits and capped, so a count of INT32_MAX - 1 released by 5 becomes INT32_MAX
    // instead of wrapping.
    sem->count = std::min<int64>(sem->count + count, INT32_MAX);
    // All waiters wake, since each may want a different number of units and rechecks its own.
    sem->freed.notify_all();
    return B_OK;
}

status_t get_sem_count(sem_id id, int32* count)
{
    std::shared_ptr<Semaphore> sem = FindSem(id);
    // A missing semaphore answers B_BAD_SEM_ID before a null count is checked.
    if (!sem || !count)
        return sem ? status_t(B_BAD_VALUE) : status_t(B_BAD_SEM_ID);
    std::lock_guard<std::mutex> guard(sem->lock);
    *count = int32(sem->count);
    return B_OK;
}

namespace {

// State for one dl_iterate_phdr pass: wanted is the index asked for, index counts the images seen
// so far, and found tells whether info was filled.
struct ImageWalk {
    int32 wanted;
    int32 index = 0;
    image_info* info;
    bool found = false;
};

int VisitImage(struct dl_phdr_info* object, size_t, void* data)
{
    auto* walk = static_cast<ImageWalk*>(data);
    // The loader lists the virtual shared object, which has no file: it is
    // not an image the platform would list.
    bool hasFile = walk->index == 0 || (object->dlpi_name && object->dlpi_name[0] == '/');
    if (!hasFile)
        return 0;
    // Returning 0 lets the walk go on; returning 1 below stops it once the wanted image is filled.
    if (walk->index++ != walk->wanted)
        return 0;
    image_info* info = walk->info;
    memset(info, 0, sizeof(*info));
    // Ids start at 1: cookie 0 gives the program with id 1, cookie 2 the second library with id 3.
    info->id = walk->wanted + 1;
    info->type = walk->wanted == 0 ? B_APP_IMAGE : B_LIBRARY_IMAGE;
    info->sequence = walk->wanted;
    info->init_order = walk->wanted;
    if (walk->wanted == 0) {
        // readlink does not terminate the text; on failure it returns -1 and the name is left
        // empty.
        ssize_t length = readlink("/proc/self/exe", info->name, sizeof(info->name) - 1);
        info->name[length > 0 ? length : 0] = '\0';
    } else {
        strncpy(info->name, object->dlpi_name, sizeof(info->name) - 1);
    }
    struct stat st;
    // When the path cannot be stat'ed, device and node stay 0 from the memset.
    if (stat(info->name, &st) == 0) {
        info->device = st.st_dev;
        info->node = st.st_ino;
    }
    // Text: the executable loadable segment; data: the first writable one.
    for (int i = 0; i < object->dlpi_phnum; i++) {
        const auto& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        void* start = reinterpret_cast<void*>(object->dlpi_addr + segment.p_vaddr);
        int32 size = int32(std::min<uint64>(segment.p_memsz, INT32_MAX));
        // A segment both writable and executable counts as text, since the else skips it for data;
        // sizes above INT32_MAX are capped.
        if ((segment.p_flags & PF_X) && !info->text) {
            info->text = start;
            info->text_size = size;
        } else if ((segment.p_flags & PF_W) && !info->data) {
            info->data = start;
            info->data_size = size;
        }
    }
    walk->found = true;
    return 1;
}

}  // namespace

status_t _get_next_image_info(int32 team, int32* cookie, image_info* info)
{
    if (team != 0 || !cookie || !info || *cookie < 0)
        return B_BAD_VALUE;
    ImageWalk walk{*cookie, 0, info};
    dl_iterate_phdr(VisitImage, &walk);
    // Past the last image the cookie is left unchanged.
    if (!walk.found)
        return B_BAD_VALUE;
    ++*cookie;
    return B_OK;
}
