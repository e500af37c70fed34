#include "support/log.h"

#include <cstdarg>
#include <cstring>

#include "support/platform.h"

FILE* log_stream = nullptr;
int listing_on = 1;
int force_messages = 0;

namespace {

const int message_capacity = 256;
const int run_end_step_capacity = 4;

void (*run_end_steps[run_end_step_capacity])() = {};
bool run_ending = false;
bool console_failure_told = false;

bool goes_to_terminal(FILE* stream)
{
    static FILE* last_stream = nullptr;
    static bool last_answer = false;
    if (stream != last_stream) {
        last_stream = stream;
        last_answer = stream_is_terminal(stream);
    }
    return last_answer;
}

void tell_console_failure()
{
    if (!console_failure_told) {
        console_failure_told = true;
        std::fprintf(stderr, "Error: %s\n", error_text(error_console));
        std::fflush(stderr);
    }
}

// Standard output that cannot be written ends the run: there is no one to
// tell what else went wrong.
void check_console(FILE* stream)
{
    if (stream_failed(stream)) {
        tell_console_failure();
        end_run(1);
    }
}

}  // namespace

void write_console_text(FILE* stream, const char* text)
{
    if (!goes_to_terminal(stream)) {
        std::fputs(text, stream);
        return;
    }
    for (const char* c = text; *c != 0; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        bool control = (byte < 0x20 && byte != '\n') || byte == 0x7F;
        std::fputc(control ? '?' : byte, stream);
    }
}

void log_message(const char* format, ...)
{
    if (log_stream == nullptr) {
        return;
    }
    if (listing_on != 0 || force_messages != 0) {
        char message[message_capacity];
        va_list values;
        va_start(values, format);
        int length = std::vsnprintf(message, sizeof message, format, values);
        va_end(values);
        if (length >= 0) {
            write_console_text(log_stream, message);
        }
        if (force_messages != 0) {
            --force_messages;
        }
    }
    std::fflush(log_stream);
    check_console(log_stream);
}

void fatal_error(const char* text)
{
    force_messages = 1;
    if (text[0] != ' ') {
        log_message("Error: %s\n", text);
    }
    end_run(1);
}

void fatal_error(tembrix_error code, const char* name)
{
    char text[message_capacity];
    format_error(text, sizeof text, code, name);
    fatal_error(text);
}

void at_run_end(void (*step)())
{
    for (auto& slot : run_end_steps) {
        if (slot == step) {
            return;
        }
        if (slot == nullptr) {
            slot = step;
            return;
        }
    }
}

int finish_run(int status)
{
    if (run_ending) {
        return status;
    }
    run_ending = true;
    for (auto& step : run_end_steps) {
        if (step != nullptr) {
            void (*taken)() = step;
            step = nullptr;
            taken();
        }
    }
    run_ending = false;
    if (std::fflush(stdout) != 0 || stream_failed(stdout)) {
        tell_console_failure();
        status = 1;
    }
    return status;
}

void end_run(int status)
{
    end_process(finish_run(status));
}
