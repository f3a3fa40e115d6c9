// Problems a user must see even when the player was started from the desktop, where nothing
// reads stderr: a disc image that cannot be read, a damaged settings file set aside, a look
// file refused, no program for the manual. Each goes to stderr and to the log at once, and to
// a message box that does not hold up the player: problems reported close together share one
// box, shown once the event loop runs.
#pragma once

#include <string>

// Safe from any thread and before the application object exists (the box then waits for it).
void ReportProblem(const std::string& text);
// Shows what was reported before the application object existed (main calls it once the
// application object is there).
void ShowPendingProblems();
// How many boxes were shown so far.
int ProblemBoxesShown();
