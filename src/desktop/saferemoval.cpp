/*
 * Runs one safe removal as a chain of asynchronous UDisks calls, one call in flight at a time.
 * start() fetches the managed objects, planned() turns them into a RemovalPlan, then nextStep()
 * and call() take turns: first through the unmount list, then through the single finishing call.
 * Every path ends in end(), which emits finished() with success, or with the first error's refusal
 * kind and message. The fields carry the run's state from one callback to the next, and start()
 * resets them for a new run.
 */
#include "saferemoval.h"

#include "udisksbus.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

SafeRemoval::SafeRemoval(QObject *parent) : QObject(parent) {}

void SafeRemoval::start(quint64 folderDevice)
{
    // Reset for each run so a reused object starts with the finishing call not yet made; plan and
    // toUnmount are replaced in planned() once a plan is found.
    device = folderDevice;
    finishing = false;
    // What is mounted now, not what was mounted when the window last listed it.
    auto *watcher = new QDBusPendingCallWatcher(managedObjectsCall(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // The watcher is freed later, after this handler has read its reply.
        w->deleteLater();
        const QDBusPendingReply<ManagedObjects> reply = *w;
        if (reply.isError()) {
            end({false, removalRefusal(reply.error().name()), reply.error().message()});
            return;
        }
        planned(storageState(reply.value()));
    });
}

void SafeRemoval::planned(const StorageState &state)
{
    const std::optional<RemovalPlan> found = removalPlan(state, device);
    if (!found) {
        // The stick went away since the button was offered.
        end({false, RemovalRefusal::Failed, QString()});
        return;
    }
    plan = *found;
    // A working copy that nextStep() uses up with takeFirst(), while plan keeps the full list.
    toUnmount = plan.unmount;
    nextStep();
}

void SafeRemoval::nextStep()
{
    // Each unmount result comes back through call(), which runs nextStep() again, so the file
    // systems come off one after another in plan order.
    if (!toUnmount.isEmpty()) {
        call(toUnmount.takeFirst(), QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
             QStringLiteral("Unmount"));
        return;
    }
    // finishing already set means the finishing call has succeeded, and Finish::None means
    // unmounting alone completes the removal: both end the run as a success.
    if (finishing || plan.finish == RemovalPlan::Finish::None) {
        end({true, RemovalRefusal::Failed, QString()});
        return;
    }
    // Set before the call so the success callback's nextStep() ends the run instead of finishing
    // again.
    finishing = true;
    switch (plan.finish) {
    case RemovalPlan::Finish::PowerOff:
        call(plan.finishPath, QStringLiteral("org.freedesktop.UDisks2.Drive"),
             QStringLiteral("PowerOff"));
        break;
    case RemovalPlan::Finish::Eject:
        call(plan.finishPath, QStringLiteral("org.freedesktop.UDisks2.Drive"),
             QStringLiteral("Eject"));
        break;
    case RemovalPlan::Finish::DeleteLoop:
        call(plan.finishPath, QStringLiteral("org.freedesktop.UDisks2.Loop"),
             QStringLiteral("Delete"));
        break;
    case RemovalPlan::Finish::None:
        break;
    }
}

void SafeRemoval::call(const QString &path, const QString &interface, const QString &method)
{
    auto *watcher = new QDBusPendingCallWatcher(udisksCall(path, interface, method), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // Any error stops the chain: no later unmount or finishing call is made.
        if (w->isError()) {
            end({false, removalRefusal(w->error().name()), w->error().message()});
            return;
        }
        nextStep();
    });
}

void SafeRemoval::end(const RemovalOutcome &outcome)
{
    emit finished(outcome);
}
