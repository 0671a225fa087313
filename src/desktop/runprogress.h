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

// Which progress is worth telling the dock or taskbar: a whole percent above the last one told.
// A run tells at most a hundred and one, and the bar never moves back.
class ProgressThrottle
{
public:
    // The percent to tell for this fraction, or -1 when the last one told still stands.
    int next(double fraction);
    bool told() const { return last >= 0; }
    void reset() { last = -1; }

private:
    int last = -1;
};
