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
// Whether the word takes a FILE.
bool SettingsWordTakesFile(const std::string& word);

// Runs the word on the filter behind control. Throws HostError.
void ApplySettingsWord(FilterControl& control, const std::string& word, const std::string& file);

// {"properties": {...}, "globalPattern": [...], "protectedArea": [...], "segments": [...]}
std::string SettingsJson(FilterControl& control);
