// What the tests of the faithful conversion share: where the XI fields lie,
// the sine waves they play, and the sample names of an XI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

// Offsets into an XI file.
const size_t key_map_at = 66;
const size_t volume_points_at = 162;
const size_t volume_count_at = 258;
const size_t volume_sustain_at = 260;
const size_t volume_type_at = 266;
const size_t vibrato_at = 268;  // type, sweep, depth, rate
const size_t fadeout_at = 272;
const size_t sample_count_at = 296;
const size_t first_sample_at = 298;

const double pi = 3.14159265358979323846;

// A sine of `periods` periods over `points` points at 44.1 kHz, peak
// `peak`, 16-bit (or 8-bit), looped over all of it, with its root
// frequency where the periods put it; envelope and sustain on.
gus_wave looped_sine(uint32_t points, uint32_t periods, int32_t peak, bool wide);
// The points of `periods` periods at about root_hz, at 44.1 kHz.
uint32_t sine_points(double root_hz, uint32_t periods);

// The file among `files` (freepats_patches()) of the patch of that name,
// without ".pat"; empty when none.
std::string patch_named(const std::vector<std::string>& files, const std::string& name);

// The names of the XI's samples up to their first space, each followed by
// a space.
std::string sample_names(const bytes& xi);
