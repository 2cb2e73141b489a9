// Stand-in for the application kit's BLooper: a message queue served by a
// thread of its own once Run is called, a lock that serialises its handlers,
// and Quit, which ends the thread and deletes the looper.
#pragma once

#include <Handler.h>
#include <OS.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

enum : int32 { B_LOOPER_PORT_DEFAULT_CAPACITY = 200 };

class KELO_PLATFORM_API BLooper : public BHandler {
public:
    explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
                     int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
    // Loopers end through Quit; the destructor is for Quit and subclasses.
    ~BLooper() override;

    virtual thread_id Run();
    // From another thread, with the looper locked: the messages posted
    // before are handled, the thread ends and the looper is deleted before
    // Quit returns. From the looper's own thread: the thread ends after the
    // current message and deletes the looper. A looper that never ran is
    // deleted at once.
    virtual void Quit();
    virtual bool QuitRequested();

    bool Lock();
    // B_OK once locked, B_TIMED_OUT when another thread held the lock for
    // the whole timeout (microseconds).
    status_t LockWithTimeout(bigtime_t timeout);
    void Unlock();
    bool IsLocked() const;

    // Queued for the looper's thread; a full queue refuses with
    // B_WOULD_BLOCK. The message is copied.
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message);
    status_t PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo = nullptr);

    virtual void DispatchMessage(BMessage* message, BHandler* handler);
    void MessageReceived(BMessage* message) override;
    BMessage* CurrentMessage() const { return fCurrentMessage; }

    void AddHandler(BHandler* handler);
    bool RemoveHandler(BHandler* handler);
    int32 CountHandlers() const;
    BHandler* HandlerAt(int32 index) const;
    bool HasHandler(const BHandler* handler) const;

    thread_id Thread() const { return fThreadId; }
    bool IsRunning() const { return fRunning; }
    int32 Priority() const { return fPriority; }
    int32 PortCapacity() const { return fCapacity; }

    // The stand-in's delivery: to a looper without a thread of its own the
    // message is handled at once on the caller's thread (under the looper's
    // lock), so that a host driving views in an unrun window sees each
    // effect before the call returns; to a running looper it is queued.
    // B_BAD_HANDLER when the looper is gone or the handler is not its own.
    static status_t Deliver(const BLooper* looper, const BHandler* handler, const BMessage& message);
    static bool IsAlive(const BLooper* looper);

private:
    struct Pending {
        BMessage message;
        BHandler* handler;
        bool quit;
    };
    void Loop();
    status_t Enqueue(const BMessage& message, BHandler* handler, bool quit);

    int32 fPriority;
    int32 fCapacity;
    std::vector<BHandler*> fHandlers;
    BMessage* fCurrentMessage;

    // The looper's lock: recursive, with its owner known, so that Quit can
    // give it up while it waits for the thread.
    mutable std::mutex fLockMutex;
    std::condition_variable fLockFree;
    std::thread::id fOwner;
    int32 fLockCount;

    std::mutex fQueueMutex;
    std::condition_variable fQueueReady;
    std::deque<Pending> fQueue;
    std::thread fThread;
    thread_id fThreadId;
    bool fRunning;
    bool fQuitFromLoop;
};
