// The list of frequencies every sweep measures.
//
// Built once by the main thread at start-up, before the sweep worker exists; from then on it
// never changes and both threads read it without a lock. Nothing here blocks or allocates.
#pragma once

#include <cstdint>

// Every per-point table of the program is sized for this many points.
constexpr int32_t PLAN_MAX_POINTS = 22;

struct SweepPlan {
    int32_t count;                      // points in use: 2..22
    uint32_t freq_khz[PLAN_MAX_POINTS]; // ascending, evenly spaced; unused entries are 0
};

// The one plan of the process.
extern SweepPlan sweep_plan;

// 22 points, 5640000 to 6060000 kHz, 20000 kHz apart.
void sweep_plan_default(SweepPlan &plan);

// Sets the plan from "start:stop:step" in MHz, read the way sscanf's "%d:%d:%d" reads it
// (blanks before each number, optional sign, each colon right behind its number, anything
// after the third number ignored); a number beyond 32 bits saturates to INT32_MIN/INT32_MAX.
// Requires step >= 1, start >= 400, start < stop <= 7300, step dividing stop - start and at
// most 22 points. text null or "" sets the default plan. Returns 0 when the plan was set, -1
// when the text is rejected; a rejected text leaves the plan untouched.
int sweep_plan_parse(SweepPlan &plan, const char *text);

// The start-up step: parses argv[1] (absent when argc < 2; further arguments are ignored),
// falls back to the default plan with an "args: bad list" line when it is rejected, and
// prints the "list:" line. Always leaves a usable plan. Main thread, before the worker.
void sweep_plan_build(SweepPlan &plan, int argc, char **argv);
