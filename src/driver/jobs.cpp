// The table of jobs, in the order in which a name is recognised: the first
// of these extensions that the file's own name contains, in any case
// (PIANO.PAT, Piano.Pat), decides.
//
//   extension  input                        opened  job
//   .pat       a GUS patch                  rb      converted into NAME.xi
//   .fff       an InterWave patch set       rb      its chunks listed
//   .ini       ultrasnd.ini, a patch set    r       bank 0 into gmp files
//   .cfg       a timidity configuration     rb      bank 0, drum set 0 into
//                                                   gmp files
//   .mid       a MIDI song (.midi too)      rb      into NAME.xm with a GUS
//                                                   set's instruments
#include "driver/jobs.h"

#include <cstring>
#include <string>

#include "conversion/outputs.h"
#include "conversion/patch_conversion.h"
#include "formats/fff/fff_list.h"
#include "sets/timidity_cfg.h"
#include "sets/ultrasnd_ini.h"
#include "songs/song_job.h"
#include "support/ascii.h"

namespace {

// The file's own name: the argument behind its last separator, as the host
// separates folders (on Windows also behind a drive such as "C:").
const char* instrument_name_of(const char* argument)
{
    return argument + folder_length(argument);
}

// The job's extension where the file's own name holds it first; null when
// it holds none.
const char* extension_in(const char* name, const job_row& job)
{
    return find_ignoring_case(name + folder_length(name), job.extension);
}

// The patch is listed whether or not its XI file can be created; one that
// cannot fails after the listing. The XI file goes beside the patch, in the
// form that opened the patch, or into the output folder; its instrument is
// named by the patch file's own name.
run_error run_patch_job(const job_input& input, const run_context& run)
{
    std::string output_name = output_beside_input(run.options, input.argument,
                                                   input.extension.c_str(), container_xi_file);
    name_form form = run.options.output_folder != nullptr ? run.options.output_folder_form
                                                          : input.form;
    FILE* output = create_output(output_name.c_str(), form);
    return convert_patch_to_xi_file(input.file, output, output_name.c_str(),
                                    instrument_name_of(input.argument), entry_options(), run,
                                    true);
}

run_error run_fff_job(const job_input& input, const run_context& run)
{
    return list_fff(input.file, run.log);
}

run_error run_ultrasnd_ini_job(const job_input& input, const run_context& run)
{
    return convert_ultrasnd_ini(input.file, input.argument, run);
}

run_error run_timidity_cfg_job(const job_input& input, const run_context& run)
{
    return convert_timidity_cfg(input.file, input.argument, run);
}

run_error run_song_job(const job_input& input, const run_context& run)
{
    return convert_song(input.file, input.argument, input.extension.c_str(), input.form, run);
}

}  // namespace

const job_row job_table[] = {
    {".pat", "rb", error_open_patch, run_patch_job, "NAME",
     "a GUS patch: converted into NAME.xi beside it\n", 0},
    {".fff", "rb", error_open_fff, run_fff_job, "NAME",
     "an InterWave patch set: its chunks are listed\n", 3},
    {".ini", "r", error_open_ini, run_ultrasnd_ini_job, "ultrasnd",
     "a GUS patch set: every patch of bank 0 into gmp_01.xi ...\n"
     "                gmp_80.xi (programs 0 to 127) and gmp_81.xi upward (drums),\n"
     "                in the current folder\n",
     1},
    {".cfg", "rb", error_open_cfg, run_timidity_cfg_job, "timidity",
     "a timidity configuration (such as /etc/timidity/freepats.cfg):\n"
     "                bank 0 and drum set 0 into gmp files as for ultrasnd.ini\n",
     2},
    {".mid", "rb", error_open_midi, run_song_job, "NAME",
     "a MIDI song (also .midi): into NAME.xm, an XM module that plays\n"
     "                it with a GUS set's faithful instruments (see --set)\n",
     4},
};
const int job_count = static_cast<int>(sizeof job_table / sizeof job_table[0]);

const job_row* job_of(const char* name)
{
    for (const job_row& job : job_table) {
        if (extension_in(name, job) != nullptr) {
            return &job;
        }
    }
    return nullptr;
}

std::string job_usage(const job_row& job)
{
    std::string name = std::string(job.usage_name) + job.extension;
    name.resize(name.size() < 14 ? 14 : name.size(), ' ');
    return "  " + name + job.usage;
}

run_error run_job(const job_row& job, const char* argument, const run_context& run)
{
    const char* extension = extension_in(argument, job);
    job_input input = {argument, std::string(extension != nullptr ? extension : job.extension,
                                             std::strlen(job.extension)),
                       nullptr, name_as_given};
    open_failure why = open_not_found;
    input.file = open_user_file(argument, job.open_mode, &input.form, &why);
    if (input.file == nullptr) {
        return why == open_not_regular ? error_of(error_not_regular_file, argument)
                                       : error_of(job.open_error);
    }
    run_error error = job.run(input, run);
    close_file(input.file);
    return error;
}
