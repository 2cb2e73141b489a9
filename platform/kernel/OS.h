// Stand-in for the platform's kernel calls the add-ons use: counting
// semaphores that block real threads, and the image list.
#pragma once

#include <Errors.h>
#include <image.h>

typedef int32 sem_id;
typedef int32 thread_id;
typedef int32 team_id;

const bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

enum : uint32 {
    B_CAN_INTERRUPT = 1,
    B_RELATIVE_TIMEOUT = 8,
    B_TIMEOUT = 8,
    B_ABSOLUTE_TIMEOUT = 16,
};

enum { B_OS_NAME_LENGTH = 32 };

// A new semaphore with `count` free units, or a negative error.
extern "C" KELO_PLATFORM_API sem_id create_sem(int32 count, const char* name);
// Wakes every waiter with B_BAD_SEM_ID.
extern "C" KELO_PLATFORM_API status_t delete_sem(sem_id sem);
extern "C" KELO_PLATFORM_API status_t acquire_sem(sem_id sem);
// With B_RELATIVE_TIMEOUT the wait ends after `timeout` microseconds
// (B_TIMED_OUT; a timeout of 0 answers B_WOULD_BLOCK at once when the units
// are not free); with B_ABSOLUTE_TIMEOUT at the system_time `timeout`.
extern "C" KELO_PLATFORM_API status_t acquire_sem_etc(sem_id sem, int32 count, uint32 flags, bigtime_t timeout);
extern "C" KELO_PLATFORM_API status_t release_sem(sem_id sem);
extern "C" KELO_PLATFORM_API status_t release_sem_etc(sem_id sem, int32 count, uint32 flags);
// The units free now (negative: that many waiters).
extern "C" KELO_PLATFORM_API status_t get_sem_count(sem_id sem, int32* count);
