/*
 * Answers a modal window from the event loop by polling for it until it shows or a deadline
 * passes, so a test can script replies to dialogs that its own code opens with exec().
 */
#include "modalanswer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <memory>

void answerNextModal(std::function<void(QWidget *)> act, int timeoutMs)
{
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    // The poll function holds a shared pointer to itself, which keeps it alive across timer hops
    // until it clears itself.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, deadline, poll]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            act(modal);
            *poll = nullptr; // breaks the self-reference
            return;
        }
        // On timeout it gives up without calling act.
        if (deadline->hasExpired()) {
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, [poll] {
            if (*poll)
                (*poll)();
        });
    };
    // The first check runs only once the event loop turns, which is after the caller has entered
    // exec().
    QTimer::singleShot(0, [poll] {
        if (*poll)
            (*poll)();
    });
}

void acceptNextMessageBox(SeenBox *seen, int timeoutMs)
{
    answerNextModal(
        [seen](QWidget *w) {
            if (auto box = qobject_cast<QMessageBox *>(w)) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->seen = true;
                box->accept();
            } else {
                // Any other modal window is closed and seen stays unset.
                w->close();
            }
        },
        timeoutMs);
}
