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

enum : status_t {
    B_OK = 0,
    B_ERROR = -1,
    B_NO_MEMORY = int32(0x80000000),
    B_BAD_TYPE = int32(0x80000004),
    B_BAD_VALUE = int32(0x80000005),
    // Media kit statuses.
    B_LAST_BUFFER_ERROR = int32(0x80004007),  // the chunk source is exhausted
    B_MEDIA_ADDON_FAILED = int32(0x80004116),
};

// Microseconds from an arbitrary fixed point, never going backwards.
extern "C" KELO_PLATFORM_API bigtime_t system_time();
