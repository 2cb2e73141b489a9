// The stand-in application kit's handlers, loopers, messengers and invokers.
#include <Invoker.h>
#include <Looper.h>
#include <Messenger.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Every looper alive, so that a messenger that outlives its looper finds
// it gone instead of sending through a dangling pointer.
std::mutex gLoopersMutex;
// Built on first use inside the function. Each access shown (constructor, destructor, IsAlive)
// takes gLoopersMutex first, because loopers are created and deleted on different threads.
std::set<const BLooper*>& Loopers()
{
    static std::set<const BLooper*> loopers;
    return loopers;
}

thread_id CurrentThreadId()
{
    // The kernel's id for the calling thread, not std::thread::id, so Thread() reports an id the
    // operating system knows.
    return thread_id(syscall(SYS_gettid));
}

}  // namespace

// ---- BHandler

BHandler::BHandler(const char* name) : fName(name != nullptr ? name : ""), fLooper(nullptr) {}

BHandler::~BHandler()
{
    // The looper's destructor has already cleared fLooper in every handler it held. So this only
    // acts for a handler destroyed while its looper lives, and the looper will never dispatch to
    // it afterwards.
    if (fLooper != nullptr && fLooper != this)
        fLooper->RemoveHandler(this);
}

// The end of the chain: a message that reaches here is dropped.
void BHandler::MessageReceived(BMessage*) {}

void BHandler::SetName(const char* name)
{
    fName = name != nullptr ? name : "";
}

bool BHandler::LockLooper()
{
    // Lock as shown always returns true, so the result is false only when the handler belongs to
    // no looper.
    return fLooper != nullptr && fLooper->Lock();
}

void BHandler::UnlockLooper()
{
    if (fLooper != nullptr)
        fLooper->Unlock();
}

// ---- BLooper

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : BHandler(name), fPriority(priority), fCapacity(portCapacity > 0 ? portCapacity : B_LOOPER_PORT_DEFAULT_CAPACITY),
      fCurrentMessage(nullptr), fLockCount(0), fThreadId(-1), fRunning(false), fQuitFromLoop(false)
{
    // The looper is its own first handler. A message queued with a null handler is dispatched to
    // the looper and passes the HasHandler check in Loop. RemoveHandler refuses to take it out.
    AddHandler(this);
    std::lock_guard<std::mutex> guard(gLoopersMutex);
    // From here until the destructor's erase, IsAlive reports this looper and messengers may
    // deliver to it.
    Loopers().insert(this);
}

BLooper::~BLooper()
{
    {
        std::lock_guard<std::mutex> guard(gLoopersMutex);
        // Erased before the handlers are detached, so a messenger checking IsAlive on another
        // thread sees the looper gone before any of its state is torn down.
        Loopers().erase(this);
    }
    for (BHandler* handler : fHandlers)
        handler->fLooper = nullptr;
    fHandlers.clear();
    if (fThread.joinable())
        fThread.detach();
}

bool BLooper::IsAlive(const BLooper* looper)
{
    std::lock_guard<std::mutex> guard(gLoopersMutex);
    return Loopers().count(looper) != 0;
}

thread_id BLooper::Run()
{
    // A second Run returns B_ALREADY_RUNNING. fRunning is set before the thread exists, so Deliver
    // starts queueing rather than dispatching inline.
    if (fRunning)
        return B_ALREADY_RUNNING;
    fRunning = true;
    std::mutex started;
    std::condition_variable ready;
    // started, ready and known are Run's locals, which the new thread uses by reference. Run
    // blocks until the id is known, so it returns the thread's real id, not the -1 set by the
    // constructor.
    bool known = false;
    fThread = std::thread([this, &started, &ready, &known] {
        {
            // Notified under the lock: Run's locals live until it is released.
            std::lock_guard<std::mutex> guard(started);
            fThreadId = CurrentThreadId();
            known = true;
            ready.notify_one();
        }
        Loop();
    });
    std::unique_lock<std::mutex> wait(started);
    // The predicate covers a notification sent before this wait begins.
    ready.wait(wait, [&known] { return known; });
    return fThreadId;
}

void BLooper::Loop()
{
    for (;;) {
        Pending pending;
        {
            std::unique_lock<std::mutex> queue(fQueueMutex);
            // A message is taken under the queue mutex but dispatched after the mutex is released,
            // so threads posting meanwhile are not held up by a slow handler.
            fQueueReady.wait(queue, [this] { return !fQueue.empty(); });
            pending = std::move(fQueue.front());
            fQueue.pop_front();
        }
        // The deque is first in, first out, so messages posted before Quit's marker are all
        // handled before this return.
        if (pending.quit)
            return;  // Quit from another thread joins and deletes
        Lock();
        // A null handler means the message was addressed to the looper itself.
        BHandler* handler = pending.handler != nullptr ? pending.handler : this;
        // A handler removed after its message was queued is skipped, and the message is dropped.
        if (HasHandler(handler))
            DispatchMessage(&pending.message, handler);
        // Quit called during this dispatch on this thread only sets the flag. The flag is read
        // before Unlock, and the deletion waits until the lock is given up.
        const bool quit = fQuitFromLoop;
        Unlock();
        if (quit) {
            // Quit from a handler: nobody waits for this thread.
            fThread.detach();
            delete this;
            return;
        }
    }
}

status_t BLooper::Enqueue(const BMessage& message, BHandler* handler, bool quit)
{
    {
        std::lock_guard<std::mutex> queue(fQueueMutex);
        // Only ordinary messages count against the capacity; the quit marker always fits. With the
        // default capacity of 200 and 200 messages waiting, the next post gets B_WOULD_BLOCK but
        // Quit still gets through.
        if (!quit && fQueue.size() >= size_t(fCapacity))
            return B_WOULD_BLOCK;
        fQueue.push_back(Pending{message, handler, quit});
    }
    // Notified after the queue mutex is released, so the woken thread does not block on it at
    // once.
    fQueueReady.notify_one();
    return B_OK;
}

void BLooper::Quit()
{
    // Called from the looper's own thread, which may be inside a handler: joining here would wait
    // on itself, so Loop ends the thread and deletes the looper instead.
    if (fRunning && std::this_thread::get_id() == fThread.get_id()) {
        fQuitFromLoop = true;
        return;
    }
    if (fRunning) {
        Enqueue(BMessage(), nullptr, true);
        // Give up the lock the caller holds, however deep, so that the
        // thread can finish the messages before the quit.
        int32 held = 0;
        {
            std::lock_guard<std::mutex> guard(fLockMutex);
            // Every level the caller holds is given up. A caller locked two deep gives held = 2
            // and a count of 0. Otherwise Loop's Lock before each dispatch would wait forever, and
            // so would the join below.
            if (fOwner == std::this_thread::get_id()) {
                held = fLockCount;
                fLockCount = 0;
                fOwner = std::thread::id();
            }
        }
        if (held != 0)
            fLockFree.notify_all();
        fThread.join();
    }
    // Reached after the join, and at once for a looper that never ran.
    delete this;
}

bool BLooper::QuitRequested()
{
    // The default accepts every quit request.
    return true;
}

bool BLooper::Lock()
{
    // Recursive: the owning thread only raises the count, and any other thread waits until the
    // count falls to 0. Locking twice needs two Unlocks.
    std::unique_lock<std::mutex> guard(fLockMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (fOwner == self) {
        fLockCount++;
        return true;
    }
    fLockFree.wait(guard, [this] { return fLockCount == 0; });
    fOwner = self;
    fLockCount = 1;
    return true;
}

status_t BLooper::LockWithTimeout(bigtime_t timeout)
{
    std::unique_lock<std::mutex> guard(fLockMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (fOwner == self) {
        fLockCount++;
        return B_OK;
    }
    // A negative timeout is treated as 0, which checks once without waiting.
    if (!fLockFree.wait_for(guard, std::chrono::microseconds(timeout < 0 ? 0 : timeout),
                            [this] { return fLockCount == 0; }))
        return B_TIMED_OUT;
    fOwner = self;
    fLockCount = 1;
    return B_OK;
}

void BLooper::Unlock()
{
    bool released = false;
    {
        std::lock_guard<std::mutex> guard(fLockMutex);
        // Only the owner may unlock. An extra Unlock at count 0, or one from another thread, is
        // ignored.
        if (fOwner != std::this_thread::get_id() || fLockCount == 0)
            return;  // not ours to give up
        if (--fLockCount == 0) {
            fOwner = std::thread::id();
            released = true;
        }
    }
    if (released)
        fLockFree.notify_one();
}

bool BLooper::IsLocked() const
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    // True only for the owning thread, not whenever some thread holds the lock.
    return fOwner == std::this_thread::get_id() && fLockCount > 0;
}

status_t BLooper::PostMessage(uint32 command)
{
    // The temporary on the stack is enough, because Enqueue stores a copy.
    BMessage message(command);
    return PostMessage(&message);
}

status_t BLooper::PostMessage(BMessage* message)
{
    return PostMessage(message, this);
}

// replyTo is not used. A looper that is not running still queues, and the messages wait for Run.
status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler*)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // A handler must already belong to this looper. A null handler means the looper itself.
    if (handler != nullptr && handler->Looper() != this)
        return B_MISMATCHED_VALUES;
    return Enqueue(*message, handler, false);
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
    // Saved and restored because Deliver can dispatch inline while another message is being
    // handled, nesting one dispatch in another.
    BMessage* previous = fCurrentMessage;
    fCurrentMessage = message;
    // Only a quit request addressed to the looper itself goes through QuitRequested; one addressed
    // to another handler is an ordinary message.
    if (message->what == B_QUIT_REQUESTED && handler == this) {
        if (QuitRequested())
            Quit();
    } else {
        handler->MessageReceived(message);
    }
    // Quit may have deleted this looper (at once, when it never ran), so the registry is checked
    // before the member is touched.
    if (IsAlive(this))
        fCurrentMessage = previous;
}

void BLooper::MessageReceived(BMessage* message)
{
    BHandler::MessageReceived(message);
}

void BLooper::AddHandler(BHandler* handler)
{
    // Adding a handler twice is a no-op, so the list holds each handler at most once. A handler
    // moving from another looper is removed from that looper first.
    if (handler == nullptr || handler->fLooper == this)
        return;
    if (handler->fLooper != nullptr)
        handler->fLooper->RemoveHandler(handler);
    handler->fLooper = this;
    fHandlers.push_back(handler);
}

bool BLooper::RemoveHandler(BHandler* handler)
{
    // The looper itself is never removed, and an unknown handler returns false.
    if (handler == nullptr || handler == this)
        return false;
    auto it = std::find(fHandlers.begin(), fHandlers.end(), handler);
    if (it == fHandlers.end())
        return false;
    fHandlers.erase(it);
    handler->fLooper = nullptr;
    return true;
}

int32 BLooper::CountHandlers() const
{
    return int32(fHandlers.size());
}

BHandler* BLooper::HandlerAt(int32 index) const
{
    // An index outside 0..CountHandlers()-1 gives nullptr.
    return index >= 0 && size_t(index) < fHandlers.size() ? fHandlers[size_t(index)] : nullptr;
}

bool BLooper::HasHandler(const BHandler* handler) const
{
    return std::find(fHandlers.begin(), fHandlers.end(), handler) != fHandlers.end();
}

status_t BLooper::Deliver(const BLooper* target, const BHandler* handler, const BMessage& message)
{
    if (!IsAlive(target))
        return B_BAD_HANDLER;
    // Messengers keep const pointers, and the registry check above is what allows writing through
    // them.
    BLooper* looper = const_cast<BLooper*>(target);
    BHandler* to = const_cast<BHandler*>(handler != nullptr ? handler : target);
    // Queued on a running looper (copied, and bounded by its capacity). Otherwise the message is
    // dispatched on the caller's thread, as a copy the handler may change without touching the
    // caller's message.
    if (looper->fRunning)
        return looper->Enqueue(message, to, false);
    looper->Lock();
    if (!looper->HasHandler(to)) {
        looper->Unlock();
        return B_BAD_HANDLER;
    }
    BMessage copy(message);
    looper->DispatchMessage(&copy, to);
    // A quit request may have deleted the looper.
    if (IsAlive(looper))
        looper->Unlock();
    return B_OK;
}

// ---- BMessenger

BMessenger::BMessenger() : fHandler(nullptr), fLooper(nullptr) {}

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
    : fHandler(nullptr), fLooper(nullptr)
{
    // A handler fixes the looper to its own, and a different looper given with it is refused. On
    // any failure both pointers stay null, so IsValid is false.
    status_t status = B_OK;
    if (handler != nullptr) {
        const BLooper* own = handler->Looper();
        if (own == nullptr)
            status = B_BAD_HANDLER;
        else if (looper != nullptr && looper != own)
            status = B_MISMATCHED_VALUES;
        else {
            fHandler = handler;
            fLooper = own;
        }
    } else if (looper != nullptr) {
        fLooper = looper;
    } else {
        status = B_BAD_VALUE;
    }
    if (result != nullptr)
        *result = status;
}

bool BMessenger::IsValid() const
{
    // The registry check is what catches a looper deleted after the messenger was made.
    return fLooper != nullptr && BLooper::IsAlive(fLooper);
}

BHandler* BMessenger::Target(BLooper** looper) const
{
    const bool alive = IsValid();
    if (looper != nullptr)
        *looper = alive ? const_cast<BLooper*>(fLooper) : nullptr;
    // Both results are nulled together once the looper is gone.
    return alive ? const_cast<BHandler*>(fHandler) : nullptr;
}

bool BMessenger::LockTarget() const
{
    return IsValid() && const_cast<BLooper*>(fLooper)->Lock();
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
    BMessage message(command);
    return SendMessage(&message, replyTo);
}

// replyTo and the timeout are not used. With no handler, Deliver addresses the looper itself.
status_t BMessenger::SendMessage(BMessage* message, BHandler*, bigtime_t) const
{
    if (message == nullptr)
        return B_BAD_VALUE;
    if (fLooper == nullptr)
        return B_BAD_HANDLER;
    return BLooper::Deliver(fLooper, fHandler, *message);
}

bool BMessenger::operator==(const BMessenger& other) const
{
    // Equality by identity: same handler and same looper pointers.
    return fHandler == other.fHandler && fLooper == other.fLooper;
}

// ---- BInvoker

BInvoker::BInvoker() : fMessage(nullptr), fHandler(nullptr), fLooper(nullptr), fUseMessenger(false) {}

BInvoker::BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper) : BInvoker()
{
    fMessage = message;
    // SetTarget's result is discarded, so a mismatched pair is still stored.
    SetTarget(handler, looper);
}

BInvoker::BInvoker(BMessage* message, BMessenger target) : BInvoker()
{
    fMessage = message;
    SetTarget(target);
}

BInvoker::~BInvoker()
{
    delete fMessage;
}

status_t BInvoker::SetMessage(BMessage* message)
{
    // Passing the current message again keeps it instead of deleting what is stored.
    if (message != fMessage)
        delete fMessage;
    fMessage = message;
    return B_OK;
}

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper)
{
    // Stored even when the pair does not match, and a handler not yet in a looper is accepted. The
    // looper is found when sending.
    fHandler = handler;
    fLooper = looper;
    fUseMessenger = false;
    if (handler != nullptr && looper != nullptr && handler->Looper() != nullptr && handler->Looper() != looper)
        return B_MISMATCHED_VALUES;
    return B_OK;
}

status_t BInvoker::SetTarget(BMessenger messenger)
{
    fMessenger = messenger;
    fUseMessenger = true;
    fHandler = nullptr;
    fLooper = nullptr;
    return B_OK;
}

BMessenger BInvoker::Messenger() const
{
    // Built at each call, so a handler that joins a looper after SetTarget is reached. Until then
    // the messenger is invalid and Send gives B_BAD_HANDLER.
    if (fUseMessenger)
        return fMessenger;
    if (fHandler != nullptr)
        return BMessenger(fHandler, fLooper);
    if (fLooper != nullptr)
        return BMessenger(nullptr, fLooper);
    return BMessenger();
}

BHandler* BInvoker::Target(BLooper** looper) const
{
    if (fUseMessenger)
        return fMessenger.Target(looper);
    if (looper != nullptr)
        *looper = const_cast<BLooper*>(fLooper != nullptr ? fLooper : (fHandler ? fHandler->Looper() : nullptr));
    return const_cast<BHandler*>(fHandler);
}

BMessage BInvoker::Prepare(const BMessage& message, const void* source) const
{
    // A copy is made so that repeated Invokes do not pile up "when" and "source" fields in the
    // invoker's own message.
    BMessage copy(message);
    copy.AddInt64("when", system_time());
    copy.AddPointer("source", source);
    return copy;
}

status_t BInvoker::Send(BMessage* message) const
{
    const BMessenger messenger = Messenger();
    if (!messenger.IsValid())
        return B_BAD_HANDLER;
    return messenger.SendMessage(message);
}

status_t BInvoker::Invoke(BMessage* message)
{
    BMessage* which = message != nullptr ? message : fMessage;
    if (which == nullptr)
        return B_BAD_VALUE;
    BMessage sent = Prepare(*which, this);
    return Send(&sent);
}
