// Stand-in for the platform's error codes beyond the general ones in
// SupportDefs.h: the kernel and storage codes the stand-in kits answer with.
#pragma once

#include <SupportDefs.h>

enum : status_t {
    B_BAD_SEM_ID = int32(0x80001000),
    B_NO_MORE_SEMS = int32(0x80001001),

    B_FILE_ERROR = int32(0x80006000),
    B_ENTRY_NOT_FOUND = int32(0x80006003),
    B_NOT_A_DIRECTORY = int32(0x80006005),
};
