// The stand-in application kit: message fields, loopers on their own
// threads, and the delivery rules that keep the settings panel's tests
// deterministic.
#include <Invoker.h>
#include <Looper.h>
#include <Messenger.h>
#include <Rect.h>
#include <StorageDefs.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

// Each Add appends the value at the next index under its name, and each Find checks the field's
// type and the index before it reports success.
TEST(BeMessage, TypedFieldsKeepTheirTypeAndIndex)
{
    BMessage message('test');
    EXPECT_EQ(message.AddInt32("n", 7), B_OK);
    EXPECT_EQ(message.AddInt32("n", -3), B_OK);
    EXPECT_EQ(message.AddString("s", "text"), B_OK);
    EXPECT_EQ(message.AddRect("r", BRect(1, 2, 3, 4)), B_OK);
    // A field keeps the type of its first value.
    EXPECT_EQ(message.AddString("n", "x"), B_BAD_TYPE);

    int32 n = 0;
    // Index 1 is the second value added under "n", so -3 comes back; index 2 is one past the last
    // value.
    EXPECT_EQ(message.FindInt32("n", 1, &n), B_OK);
    EXPECT_EQ(n, -3);
    EXPECT_EQ(message.FindInt32("n", 2, &n), B_BAD_INDEX);
    EXPECT_EQ(message.FindInt32("missing", &n), B_NAME_NOT_FOUND);
    // An int32 field asked for as int64 must answer B_BAD_TYPE; the cast exists only to give
    // FindInt64 a pointer of the type it takes.
    EXPECT_EQ(message.FindInt64("n", reinterpret_cast<int64*>(&n)), B_BAD_TYPE);
    const char* s = nullptr;
    EXPECT_EQ(message.FindString("s", &s), B_OK);
    EXPECT_STREQ(s, "text");
    BRect r;
    EXPECT_EQ(message.FindRect("r", &r), B_OK);
    EXPECT_EQ(r, BRect(1, 2, 3, 4));

    // Raw data added under the string type without its zero is not a string.
    EXPECT_EQ(message.AddData("raw", B_STRING_TYPE, "abc", 3), B_OK);
    // A failed FindString also resets the output to null, which the next check needs because s
    // still pointed at "text".
    EXPECT_EQ(message.FindString("raw", &s), B_BAD_DATA);
    EXPECT_EQ(s, nullptr);

    // Copies are deep, nested messages included.
    BMessage inner('innr');
    inner.AddInt32("v", 1);
    message.AddMessage("inner", &inner);
    // The copy is taken before MakeEmpty, so its nested message and both "n" values must survive
    // the original being cleared.
    BMessage copy(message);
    message.MakeEmpty();
    BMessage found;
    EXPECT_EQ(copy.FindMessage("inner", &found), B_OK);
    EXPECT_EQ(found.what, uint32('innr'));
    EXPECT_EQ(found.GetInt32("v", 0), 1);
    // The second argument of GetInt32 is the default, and index 0 is read, so the first value 7
    // comes back rather than -3.
    EXPECT_EQ(copy.GetInt32("n", 0), 7);
}

TEST(BeMessage, ReferencesRoundTripAndDamagedOnesAreRefused)
{
    BMessage message(B_REFS_RECEIVED);
    // The reference holds two ids and a leaf name, and equality covers all three.
    const entry_ref ref(3, 77, "kelopasslog");
    EXPECT_EQ(message.AddRef("refs", &ref), B_OK);
    entry_ref found;
    EXPECT_EQ(message.FindRef("refs", &found), B_OK);
    EXPECT_EQ(found, ref);
    EXPECT_STREQ(found.name, "kelopasslog");
    // Only one reference was added, so index 1 is out of range.
    EXPECT_EQ(message.FindRef("refs", 1, &found), B_BAD_INDEX);
    // A reference field shorter than its two ids, or a name without its zero.
    message.AddData("short", B_REF_TYPE, "abc", 3);
    EXPECT_EQ(message.FindRef("short", &found), B_BAD_DATA);
    // Sixteen zero bytes stand for the two ids, and the name "ab" follows with no terminating
    // zero, so the name would run past the end of the field.
    uint8 unterminated[18] = {};
    unterminated[16] = 'a';
    unterminated[17] = 'b';
    message.AddData("open", B_REF_TYPE, unterminated, sizeof unterminated);
    EXPECT_EQ(message.FindRef("open", &found), B_BAD_DATA);
}

namespace {

// Records the what of each message and the thread that handled it; the mutex is needed because
// MessageReceived runs on the looper's thread while the test thread reads the same fields.
class Recorder : public BLooper {
public:
    // The third argument is the port capacity, which the test reads back as 2.
    Recorder() : BLooper("recorder", B_LOW_PRIORITY, 2) {}
    void MessageReceived(BMessage* message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        whats.push_back(message->what);
        thread = std::this_thread::get_id();
        // Notifying under the lock wakes any WaitFor blocked on the condition so it can recheck
        // the size.
        changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(mutex);
        // Gives up after five seconds and returns false, so a lost message fails the test instead
        // of hanging it.
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return whats.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32> whats;
    std::thread::id thread;
};

// Keeps the last what and the "source" pointer; source is cleared before the lookup, so a message
// without that field leaves it null.
class Target : public BHandler {
public:
    void MessageReceived(BMessage* message) override
    {
        received = message->what;
        source = nullptr;
        message->FindPointer("source", &source);
    }
    uint32 received = 0;
    void* source = nullptr;
};

}  // namespace

TEST(BeLooper, RunningLooperHandlesPostedMessagesOnItsThreadAndQuitWaits)
{
    Recorder* looper = new Recorder;
    EXPECT_EQ(looper->PortCapacity(), 2);
    // Run starts the looper's own thread and returns a positive value.
    EXPECT_GT(looper->Run(), 0);
    BMessenger messenger(looper);
    ASSERT_TRUE(messenger.IsValid());
    EXPECT_EQ(messenger.SendMessage('one_'), B_OK);
    EXPECT_EQ(looper->PostMessage('two_'), B_OK);
    // Both messages arrive on the looper's thread in the order sent, one through the messenger and
    // one posted directly.
    ASSERT_TRUE(looper->WaitFor(2));
    EXPECT_NE(looper->thread, std::this_thread::get_id());
    EXPECT_EQ(looper->whats, (std::vector<uint32>{'one_', 'two_'}));

    // Quit is called with the lock held; the looper is gone afterwards, so only the messenger is
    // used from here on.
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
    // The messenger outlives its looper and finds it gone.
    EXPECT_FALSE(messenger.IsValid());
    EXPECT_EQ(messenger.SendMessage('thre'), B_BAD_HANDLER);
}

TEST(BeLooper, UnrunLooperHandlesAtOnceAndAHandlerMustBelongToIt)
{
    // This looper is never run, so Invoke reaches the handler at once and target.received can be
    // checked on the next line.
    BLooper* looper = new BLooper("window-like");
    Target target;
    BInvoker invoker(new BMessage('invk'), &target);
    // Not yet in a looper: there is nowhere to send to.
    EXPECT_EQ(invoker.Invoke(), B_BAD_HANDLER);
    looper->AddHandler(&target);
    EXPECT_EQ(invoker.Invoke(), B_OK);
    EXPECT_EQ(target.received, uint32('invk'));
    // The invoker adds its own address as the "source" pointer.
    EXPECT_EQ(target.source, static_cast<void*>(&invoker));

    BInvoker empty;
    empty.SetTarget(&target);
    // An invoker with no message has nothing to send, which gives B_BAD_VALUE rather than a
    // handler error.
    EXPECT_EQ(empty.Invoke(), B_BAD_VALUE);

    Target stranger;
    BLooper* other = new BLooper("other");
    other->AddHandler(&stranger);
    status_t status = B_OK;
    // The handler belongs to another looper, so the messenger stays invalid and the mismatch comes
    // back through the status pointer.
    BMessenger mismatched(&stranger, looper, &status);
    EXPECT_EQ(status, B_MISMATCHED_VALUES);
    EXPECT_FALSE(mismatched.IsValid());

    // Posting queues for the looper's thread, up to the port's capacity.
    BLooper* small = new BLooper("small", B_NORMAL_PRIORITY, 2);
    EXPECT_EQ(small->PostMessage('one_'), B_OK);
    EXPECT_EQ(small->PostMessage('two_'), B_OK);
    // A capacity of 2 takes the first two posts; nothing drains an unrun looper, so the third
    // fails with B_WOULD_BLOCK instead of waiting.
    EXPECT_EQ(small->PostMessage('thre'), B_WOULD_BLOCK);
    EXPECT_EQ(small->PostMessage(nullptr), B_BAD_VALUE);
    small->Lock();
    small->Quit();

    looper->RemoveHandler(&target);
    other->RemoveHandler(&stranger);
    looper->Lock();
    looper->Quit();
    other->Lock();
    other->Quit();
}

TEST(BeLooper, LockWithTimeoutGivesUpWhileAnotherThreadHoldsTheLock)
{
    BLooper* looper = new BLooper("locked");
    ASSERT_EQ(looper->LockWithTimeout(0), B_OK);
    // The owning thread may lock again, and each lock needs its own Unlock, so one level is still
    // held after the next line.
    EXPECT_EQ(looper->LockWithTimeout(0), B_OK);  // the owner again: recursive
    looper->Unlock();
    std::atomic<int> answer{1};
    // The other thread waits 2000 microseconds and times out, because the test thread still holds
    // one level.
    std::thread other([&] { answer = looper->LockWithTimeout(2000); });
    other.join();
    EXPECT_EQ(answer, B_TIMED_OUT);
    // Releasing the last level lets the next thread lock; it unlocks before ending so the final
    // Lock here succeeds.
    looper->Unlock();
    std::thread later([&] {
        answer = looper->LockWithTimeout(2000);
        looper->Unlock();
    });
    later.join();
    EXPECT_EQ(answer, B_OK);
    looper->Lock();
    looper->Quit();
}

TEST(BeLooper, QuitFromItsOwnHandlerEndsTheThread)
{
    class SelfQuitting : public BLooper {
    public:
        explicit SelfQuitting(std::atomic<bool>* gone) : fGone(gone) {}
        // The destructor sets the flag, the test's only sign that Quit, called on the looper's own
        // thread, deleted the looper.
        ~SelfQuitting() override { fGone->store(true); }
        void MessageReceived(BMessage* message) override
        {
            if (message->what == 'quit')
                Quit();
        }
        std::atomic<bool>* fGone;
    };
    std::atomic<bool> gone{false};
    BLooper* looper = new SelfQuitting(&gone);
    looper->Run();
    looper->PostMessage('quit');
    // Polls for about a second, 500 steps of 2 ms, because the teardown happens on the looper's
    // thread and not on the test's.
    for (int i = 0; i < 500 && !gone.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(gone.load());
}
