#pragma once

#include <QString>

#include <functional>

class QWidget;

// Answers the next modal window (message box, question, file dialog) once it is up: calls
// act(window) from the event loop. Returns at once; the answer happens while the caller's code
// sits in the modal window's exec().
void answerNextModal(std::function<void(QWidget *)> act, int timeoutMs = 20000);

// Convenience: the next message box's title and text are stored, then it is accepted.
struct SeenBox
{
    QString title;
    QString text;
    bool seen = false;
};
void acceptNextMessageBox(SeenBox *seen, int timeoutMs = 20000);
