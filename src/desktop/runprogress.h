#pragma once

// How far a run is, as one figure for the dock: each file counts twice, once for its writing
// and once for its read-back, and the step in hand counts by its share done. The figure never
// moves back: a step's share only grows, and a finished step adds what its share gave.
class RunProgress
{
public:
    // The files to write are known: the run's steps begin.
    void begin(int files);
    // A file's download or its read-back starts, moves on (done of total, in any unit), ends.
    void stepStarted();
    void stepMoved(int done, int total);
    void stepFinished();
    // 0..1.
    double fraction() const;
    // False before the files are known, and for a run that writes none: no figure to show.
    bool hasSteps() const { return steps > 0; }

private:
    int steps = 0;
    int finished = 0;
    double share = 0; // of the step in hand
};
