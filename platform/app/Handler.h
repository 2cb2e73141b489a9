// Stand-in for the application kit's BHandler: something a looper hands
// messages to.
#pragma once

#include <Message.h>

#include <string>

class BLooper;

class KELO_PLATFORM_API BHandler {
public:
    explicit BHandler(const char* name = nullptr);
    virtual ~BHandler();

    // Messages nobody handles end here and are dropped.
    virtual void MessageReceived(BMessage* message);

    BLooper* Looper() const { return fLooper; }
    const char* Name() const { return fName.c_str(); }
    void SetName(const char* name);

    bool LockLooper();
    void UnlockLooper();

private:
    friend class BLooper;
    std::string fName;
    BLooper* fLooper;
};
