#include "saferemoval.h"

#include "udisksbus.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace {
const QString filesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString encryptedInterface = QStringLiteral("org.freedesktop.UDisks2.Encrypted");
const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
// More steps than any stick has file systems and partitions: a service that keeps showing new
// ones is not followed for ever.
constexpr int maxSteps = 64;
constexpr int lookAgainMs = 500;
} // namespace

SafeRemoval::SafeRemoval(QObject *parent) : QObject(parent) {}

void SafeRemoval::start(const StickIdentity &identity)
{
    stick = identity;
    lastStep.clear();
    lookedAgain = false;
    steps = 0;
    list();
}

void SafeRemoval::list()
{
    // What is mounted now, not what was mounted when the window last listed it.
    auto *watcher = new QDBusPendingCallWatcher(managedObjectsCall(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<ManagedObjects> reply = *w;
        if (reply.isError()) {
            end({false, removalRefusal(reply.error().name()), reply.error().message(), QString()});
            return;
        }
        nextStep(storageState(reply.value()));
    });
}

void SafeRemoval::nextStep(const StorageState &state)
{
    const std::optional<RemovalPlan> plan = removalPlan(state, stick);
    if (!plan) {
        // Pulled out, or another stick in its place, since the run wrote to it.
        end({false, RemovalRefusal::Swapped, QString(), QString()});
        return;
    }
    QString step;
    if (!plan->unmount.isEmpty()) {
        const QString filesystem = plan->unmount.first();
        step = QStringLiteral("Unmount ") + filesystem + QLatin1Char(' ') +
               mountPointsOf(state, filesystem).join(QLatin1Char(' '));
        // The service said it was unmounted, yet it is mounted where it was: the box names
        // where, instead of trying again and again.
        if (step == lastStep && !lookedAgain) {
            lookAgain();
            return;
        }
        if (step == lastStep || ++steps > maxSteps) {
            end({false, RemovalRefusal::StillMounted, QString(),
                 mountPointsOf(state, filesystem).join(QStringLiteral(", "))});
            return;
        }
        lastStep = step;
        lookedAgain = false;
        call(filesystem, filesystemInterface, QStringLiteral("Unmount"));
        return;
    }
    if (!plan->lock.isEmpty()) {
        const QString encrypted = plan->lock.first();
        step = QStringLiteral("Lock ") + encrypted;
        if (step == lastStep && !lookedAgain) {
            lookAgain();
            return;
        }
        if (step == lastStep || ++steps > maxSteps) {
            end({false, RemovalRefusal::StillUnlocked, QString(), deviceOf(state, encrypted)});
            return;
        }
        lastStep = step;
        lookedAgain = false;
        call(encrypted, encryptedInterface, QStringLiteral("Lock"));
        return;
    }
    lastStep = QStringLiteral("finish");
    switch (plan->finish) {
    case RemovalPlan::Finish::PowerOff:
        call(plan->finishPath, driveInterface, QStringLiteral("PowerOff"));
        break;
    case RemovalPlan::Finish::Eject:
        call(plan->finishPath, driveInterface, QStringLiteral("Eject"));
        break;
    case RemovalPlan::Finish::DeleteLoop:
        call(plan->finishPath, loopInterface, QStringLiteral("Delete"));
        break;
    case RemovalPlan::Finish::None:
        end({true, RemovalRefusal::Failed, QString(), QString()});
        break;
    }
}

void SafeRemoval::lookAgain()
{
    // The service may show a change of mount points a moment after the call that made it.
    lookedAgain = true;
    QTimer::singleShot(lookAgainMs, this, &SafeRemoval::list);
}

void SafeRemoval::call(const QString &path, const QString &interface, const QString &method)
{
    auto *watcher = new QDBusPendingCallWatcher(udisksCall(path, interface, method), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError()) {
            end({false, removalRefusal(w->error().name()), w->error().message(), QString()});
            return;
        }
        if (lastStep == QLatin1String("finish"))
            end({true, RemovalRefusal::Failed, QString(), QString()});
        else
            list();
    });
}

void SafeRemoval::end(const RemovalOutcome &outcome)
{
    emit finished(outcome);
}
