// Stand-in for the platform's error codes beyond the basic ones in
// SupportDefs.h: the general, kernel and storage codes the stand-in kits
// answer with.
#pragma once

#include <SupportDefs.h>

enum : status_t {
    B_IO_ERROR = int32(0x80000001),
    B_PERMISSION_DENIED = int32(0x80000002),
    B_BAD_INDEX = int32(0x80000003),
    B_NAME_NOT_FOUND = int32(0x80000007),
    B_TIMED_OUT = int32(0x80000009),
    B_INTERRUPTED = int32(0x8000000a),
    B_WOULD_BLOCK = int32(0x8000000b),
    B_NO_INIT = int32(0x8000000d),
    B_NOT_ALLOWED = int32(0x8000000f),
    B_BAD_DATA = int32(0x80000010),
    B_MISMATCHED_VALUES = int32(0x80000006),
    B_NAME_IN_USE = int32(0x80000008),
    B_CANCELED = int32(0x8000000c),
    B_BUSY = int32(0x8000000e),

    // Application kit statuses.
    B_BAD_REPLY = int32(0x80002000),
    B_DUPLICATE_REPLY = int32(0x80002001),
    B_MESSAGE_TO_SELF = int32(0x80002002),
    B_BAD_HANDLER = int32(0x80002003),
    B_ALREADY_RUNNING = int32(0x80002004),
    B_LAUNCH_FAILED = int32(0x80002005),

    B_BAD_SEM_ID = int32(0x80001000),
    B_NO_MORE_SEMS = int32(0x80001001),

    B_FILE_ERROR = int32(0x80006000),
    B_ENTRY_NOT_FOUND = int32(0x80006003),
    B_NOT_A_DIRECTORY = int32(0x80006005),
};
