// Stand-in for the platform's basic types and status codes: only what the
// add-ons and the host use.
#pragma once

#include <cstddef>
#include <cstdint>

#define KELO_PLATFORM_API __attribute__((visibility("default")))

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef unsigned int uint;

typedef int32 status_t;
typedef int64 bigtime_t;
typedef uint32 type_code;
typedef int32 thread_id;

const bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

enum : status_t {
    B_OK = 0,
    B_ERROR = -1,
    // The general statuses, counted up from the most negative value.
    B_NO_MEMORY = int32(0x80000000),
    B_IO_ERROR = int32(0x80000001),
    B_PERMISSION_DENIED = int32(0x80000002),
    B_BAD_INDEX = int32(0x80000003),
    B_BAD_TYPE = int32(0x80000004),
    B_BAD_VALUE = int32(0x80000005),
    B_MISMATCHED_VALUES = int32(0x80000006),
    B_NAME_NOT_FOUND = int32(0x80000007),
    B_NAME_IN_USE = int32(0x80000008),
    B_TIMED_OUT = int32(0x80000009),
    B_INTERRUPTED = int32(0x8000000a),
    B_WOULD_BLOCK = int32(0x8000000b),
    B_CANCELED = int32(0x8000000c),
    B_NO_INIT = int32(0x8000000d),
    B_BUSY = int32(0x8000000e),
    B_NOT_ALLOWED = int32(0x8000000f),
    B_BAD_DATA = int32(0x80000010),
    // Application kit statuses.
    B_BAD_REPLY = int32(0x80002000),
    B_DUPLICATE_REPLY = int32(0x80002001),
    B_MESSAGE_TO_SELF = int32(0x80002002),
    B_BAD_HANDLER = int32(0x80002003),
    B_ALREADY_RUNNING = int32(0x80002004),
    B_LAUNCH_FAILED = int32(0x80002005),
    // Media kit statuses.
    B_LAST_BUFFER_ERROR = int32(0x80004007),  // the chunk source is exhausted
    B_MEDIA_ADDON_FAILED = int32(0x80004116),
};

// Microseconds from an arbitrary fixed point, never going backwards.
extern "C" KELO_PLATFORM_API bigtime_t system_time();
