// Rotation of the agent's log files in CAgentUtility::GetLogDir: start-up and
// the daily timer close the old file, open a new one and delete old ones.
#pragma once

#include <ctime>
#include <string>

// Opens "zorvTKR_<date>_<time>_<pid>.log" at the "loglevel" parameter, only
// when it is above 0.
void openLogFile();
void closeLogFile();
// Deletes the dotted files (but *.xml and *.dmp) whose age in whole days is at
// least days; nothing when days is negative.
void deleteOldLogFile(int days);
// The same on one directory at a given time.
void deleteOldLogFilesIn(const std::string& dir, int days, time_t now);
