// Stand-in for the application kit's BInvoker: a message and a target, and
// Invoke, which sends a copy of the one to the other.
#pragma once

#include <Messenger.h>

class KELO_PLATFORM_API BInvoker {
public:
    BInvoker();
    BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = nullptr);
    BInvoker(BMessage* message, BMessenger target);
    virtual ~BInvoker();

    // The invoker owns its message.
    virtual status_t SetMessage(BMessage* message);
    BMessage* Message() const { return fMessage; }
    uint32 Command() const { return fMessage != nullptr ? fMessage->what : 0; }

    // The target is looked up when the invoker sends, so that a handler may
    // be named before it joins its looper.
    virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
    virtual status_t SetTarget(BMessenger messenger);
    BHandler* Target(BLooper** looper = nullptr) const;
    BMessenger Messenger() const;
    bool IsTargetLocal() const { return true; }

    // Sends the given message, or the invoker's own, with "when" and
    // "source" added; B_BAD_VALUE without a message.
    virtual status_t Invoke(BMessage* message = nullptr);

protected:
    // The message as it is sent, with the fields every invocation carries.
    BMessage Prepare(const BMessage& message, const void* source) const;
    status_t Send(BMessage* message) const;

private:
    BMessage* fMessage;
    const BHandler* fHandler;
    const BLooper* fLooper;
    BMessenger fMessenger;
    bool fUseMessenger;
};
