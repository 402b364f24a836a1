#pragma once
// The settings-persistence words of the command line (--import, --export, --commit, --load,
// --write-image, --read-image, --save-stream, --load-stream) and the JSON form of the
// filter's settings. A word that fails is a processing failure with one line naming the
// operation and the result code; files are read bounded and written atomically.
#include <string>

#include "FilterControl.h"

// Whether the option is one of the words (--settings is --import's alias); its canonical
// spelling into *word.
bool IsSettingsWord(const std::string& option, std::string* word);
// Whether the word takes a FILE, and whether it reads it (else it writes it).
bool SettingsWordTakesFile(const std::string& word);
bool SettingsWordReads(const std::string& word);

// Runs the word on the filter behind control. FILE "-" is standard input for the words that
// read and standard output for those that write; reading it, or writing a full pipe, ends
// when a stop is asked for. A target with other names (hard links) is refused. Throws
// HostError.
void ApplySettingsWord(FilterControl& control, const std::string& word, const std::string& file);

// Ends the settings words when a stop was asked for (SIGINT, SIGTERM) by the time the one
// given (a Setting's fields) is done: what it wrote is whole, the rest are not begun.
// Throws HostError.
void StopIfCancelled(bool isCall, const std::string& text, const std::string& word);

// {"properties": {...}, "method": "interpolate" or "adaptive", "globalPattern": [...], "protectedArea": [...],
// "segments": [...]}
std::string SettingsJson(FilterControl& control);
