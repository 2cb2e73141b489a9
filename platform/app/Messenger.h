// Stand-in for the application kit's BMessenger: the address of a handler in
// a looper, to which messages are sent.
#pragma once

#include <Message.h>
#include <OS.h>

class BHandler;
class BLooper;

class KELO_PLATFORM_API BMessenger {
public:
    BMessenger();
    // The handler must belong to a looper; with both given they must match.
    // Without a handler the looper itself (its preferred handler) is the target.
    BMessenger(const BHandler* handler, const BLooper* looper = nullptr, status_t* result = nullptr);

    bool IsValid() const;
    BHandler* Target(BLooper** looper) const;
    bool LockTarget() const;

    status_t SendMessage(uint32 command, BHandler* replyTo = nullptr) const;
    status_t SendMessage(BMessage* message, BHandler* replyTo = nullptr,
                         bigtime_t timeout = B_INFINITE_TIMEOUT) const;

    bool operator==(const BMessenger& other) const;
    bool operator!=(const BMessenger& other) const { return !(*this == other); }

private:
    const BHandler* fHandler;
    const BLooper* fLooper;
};
