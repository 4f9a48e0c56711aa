#pragma once

// The built-in tunes, by name and one by one.

#include <map>
#include <string>
#include <vector>

#include "media/audio/audio.h"

namespace zelko::audio {

extern const std::vector<Note> ChimeTune;
extern const std::vector<Note> OdeTune;
extern const std::vector<Note> DerudazTune;
extern const std::vector<Note> LurrelTune;
extern const std::vector<Note> BuomvangTune;
extern const std::vector<Note> AuldTune;

// "chime", "ode", "derudaz", "lurrel", "buomvang" and "auld", each to its note list.
const std::map<std::string, std::vector<Note>>& Tunes();

}  // namespace zelko::audio
