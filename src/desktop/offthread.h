#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>

// Runs work() on a thread of its own and hands its result to done() on context's thread, unless
// context is gone by then. For calls that may hang on a dead stick or a stuck bus: nothing
// waits for the thread, which deletes itself once work() returns. Returns the thread.
template <typename Work, typename Done>
QThread *runOffGuiThread(QObject *context, Work work, Done done)
{
    using Result = decltype(work());
    auto result = std::make_shared<Result>();
    QThread *thread = QThread::create([result, work] { *result = work(); });
    QObject::connect(thread, &QThread::finished, context, [result, done] { done(*result); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

// The threads an object started with runOffGuiThread, to be let finish before it goes (on
// the GUI thread, where they are deleted). On Windows a process that ends while one of its
// threads is still ending can hang in its runtime's clean-up for good: a thread stopped
// halfway through its end keeps a lock of the runtime's that the clean-up waits for.
class OffGuiThreads
{
public:
    void add(QThread *thread) { threads << QPointer<QThread>(thread); }
    // Waits until every thread added has ended, or the time is up (a call stuck on a dead
    // stick is not waited for beyond it).
    void waitForAll(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (const QPointer<QThread> &thread : std::as_const(threads)) {
            if (thread)
                thread->wait(deadline);
        }
        threads.clear();
    }

private:
    QList<QPointer<QThread>> threads;
};
