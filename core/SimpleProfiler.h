// Timing helpers for development builds: time of day in seconds, differences,
// rates, and time stamps appended to the timings log (see PlaneDiagnostics.h).
#pragma once

// Appends "<time of day>: <value>" and, when given, a blank and the note, with
// no line break; the value is written as a whole number. Always 0.
int saveTime(double value, const char* note);
// The current time of day in seconds, microseconds as the fraction.
double markTime();
double diffTime(double start, double end);
// frames / seconds, or 0 for no time.
double calcFPS(double frames, double seconds);
