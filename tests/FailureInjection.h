// Runs a creation with each of its allocations failing in turn.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "core/Memory.h"

// attempt() makes and frees something, returning true once it was made. It is
// run with allocation 1, 2, ... failing until it succeeds; after every run the
// count of live blocks must be back where it started. Returns the number of
// the first allocation that could fail without stopping the creation.
inline int ExpectCleanFailures(const std::function<bool()>& attempt)
{
    const int64_t base = Mem_LiveCount();
    int n = 1;
    for (;; n++) {
        Mem_FailAfter(n);
        bool made = attempt();
        Mem_FailAfter(0);
        EXPECT_EQ(Mem_LiveCount(), base) << "allocation " << n;
        if (made || Mem_LiveCount() != base)
            break;
    }
    return n;
}
