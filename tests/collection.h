// Collections laid out as distributions install them, and what timidity
// loads from them: the reference that a converted timidity set is compared
// with.
//
//   gzip_bytes           a gzip file of some bytes, made with zlib
//   eawpats_layout       a configuration in one folder that says "dir" to
//                        another, where the patches and the configurations
//                        it sources lie (/etc/timidity and /usr/share/eawpats)
//   timidity_loads       runs timidity over a configuration, playing every
//                        program and drum note asked for, and tells which
//                        file it loaded for each
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "runs.h"

// ------------------------------------------------------------------- gzip

// `content` as one gzip member (deflate level 9, no file name).
bytes gzip_bytes(const bytes& content);

// ------------------------------------------------------------- collections

// One file of a collection, at a path relative to its folder.
struct collection_file {
    std::string path;
    bytes content;
    std::string link_to;  // when not empty: a symbolic link to this file instead
    collection_file(std::string path_in, bytes content_in, std::string link_to_in = "")
        : path(std::move(path_in)), content(std::move(content_in)), link_to(std::move(link_to_in))
    {
    }
};

// A collection as Debian's eawpats package lays it out: the configuration
// timidity reads (config_folder/timidity.cfg) says "dir" to the patch
// folder and sources the collection's own configuration from there by its
// bare name, which only the dir folder can find.
struct eawpats_layout {
    std::string root;           // a fresh temporary folder holding both
    std::string config_folder;  // root/etc, the configuration's folder
    std::string patch_folder;   // root/eawpats, where "dir" points
    std::string config;         // config_folder/timidity.cfg
};

// Lays out a collection under a fresh temporary folder: `main_config` is
// written as config_folder/timidity.cfg after the line "dir PATCH_FOLDER"
// (absolute), and every file of `patch_files` under the patch folder. With
// an empty main_config the configuration is "source gravis.cfg".
eawpats_layout make_eawpats_layout(const std::vector<collection_file>& patch_files,
                                   const std::string& main_config = "");

// A small collection under eawpats names: gravis.cfg (bank 0 with acpiano,
// britepno, synpiano and nylongt2 under the names the collection gives them)
// sourcing gsdrum.cfg (drum set 0 with kick1, snare1 and hihatcl), each
// patch a one-wave patch marked apart (patch_marked), acpiano and kick1 in
// folders as the collection keeps some of them. The programs and drum notes
// it defines are those of eawpats' gravis.cfg and gsdrum.cfg.
std::vector<collection_file> small_eawpats_collection();

// The installed freepats patches (freepats.cfg's bank 0 and drum set 0)
// under eawpats names, laid out as eawpats is: gravis.cfg (bank 0, the
// guitars in a folder of their own, every seventh program compressed as
// NAME.pat.gz, a few options) sourcing gsdrum.cfg (drum set 0). The
// patches are links to the freepats files, the compressed ones copies.
// Empty when freepats is not installed.
std::vector<collection_file> freepats_eawpats_collection();

// ----------------------------------------------------------------- timidity

// A program of a tone bank or a note of a drum set.
struct instrument_slot {
    bool drum = false;
    int bank = 0;     // tone bank, or drum set
    int number = 0;   // program, or drum note
    bool operator<(const instrument_slot& other) const;
    bool operator==(const instrument_slot& other) const;
};

// What timidity did for one slot.
struct timidity_load {
    std::string name;   // the patch name the configuration gives
    std::string file;   // the path it opened, as it printed it; empty when none
    std::string error;  // its message when the patch did not load
    std::vector<double> volumes;  // each sample's amplification when no amp= gave one
};

struct timidity_run {
    int status = -1;
    std::string console;                           // everything it printed
    std::map<instrument_slot, timidity_load> loads;  // by slot, as it numbers them
};

// A format 0 MIDI file that plays each slot once, one after the other: a
// bank select and a program change on channel 1 for a program, a program
// change (the drum set) on channel 10 for a drum note; each note lasts a
// quarter of a second at velocity 100.
bytes midi_playing(const std::vector<instrument_slot>& slots);

// Runs timidity (found on PATH) in `dir` over the configuration `config`
// (-c), playing `slots` into no sound output (-Ow -o /dev/null, with HOME
// set to `dir` so that no ~/.timidity.cfg is read), at the verbosity that
// makes it print each load (-idvvv), and reads from what it printed which
// file it opened for each slot. timidity reads its own system configuration
// first; slots that `config` leaves undefined may load from it. `progbase`
// is the configuration's last progbase, which timidity adds to the program
// numbers it prints.
timidity_run timidity_loads(const std::string& dir, const std::string& config,
                            const std::vector<instrument_slot>& slots, int progbase = 0);

// What a Tembrix run over a timidity configuration converted: for each
// "Converting patch PATH--> gmp_NN.xi" line, the slot gmp_NN.xi stands for
// (program NN - 1 of bank 0, or drum note NN - 129 of drum set 0) and PATH.
std::map<instrument_slot, std::string> tembrix_conversions(const std::string& console);

// The slots a configuration's loads name, and the file of each that loaded.
std::map<instrument_slot, std::string> loaded_files(const timidity_run& run);

// Reads timidity's -idvvv console for its loads (timidity_loads does it).
std::map<instrument_slot, timidity_load> parse_timidity_loads(const std::string& console,
                                                              int progbase = 0);
