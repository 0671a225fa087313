#pragma once

#include <QObject>
#include <QThread>

#include <memory>

// Runs work() on a thread of its own and hands its result to done() on context's thread, unless
// context is gone by then. For calls that may hang on a dead stick or a stuck bus: nothing
// waits for the thread, which deletes itself once work() returns.
template <typename Work, typename Done> void runOffGuiThread(QObject *context, Work work, Done done)
{
    using Result = decltype(work());
    auto result = std::make_shared<Result>();
    QThread *thread = QThread::create([result, work] { *result = work(); });
    QObject::connect(thread, &QThread::finished, context, [result, done] { done(*result); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
