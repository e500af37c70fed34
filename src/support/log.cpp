#include "support/log.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "support/platform.h"

namespace {

const int message_capacity = 256;

void tell_console_failure()
{
    std::fprintf(stderr, "Error: %s\n", error_text(error_console));
    std::fflush(stderr);
}

// Standard output that cannot be written ends the run at once: there is no
// one to tell what else went wrong, and what the run had not completed is
// discarded.
void check_console(FILE* stream)
{
    if (stream_failed(stream)) {
        tell_console_failure();
        end_process(1);
    }
}

void print_formatted(console_log& log, const char* format, va_list values)
{
    char message[message_capacity];
    int length = std::vsnprintf(message, sizeof message, format, values);
    if (length >= 0) {
        write_console_text(log, message);
    }
    std::fflush(log.stream);
    check_console(log.stream);
}

}  // namespace

console_log open_console_log(FILE* stream)
{
    console_log log;
    log.stream = stream;
    log.terminal = stream_is_terminal(stream);
    log.at_line_start = true;
    return log;
}

void write_console_text(console_log& log, const char* text)
{
    if (*text == 0) {
        return;
    }
    log.at_line_start = text[std::strlen(text) - 1] == '\n';
    if (!log.terminal) {
        std::fputs(text, log.stream);
        return;
    }
    for (const char* c = text; *c != 0; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        // C2 is only ever a lead byte: C2 80 to C2 9F is the whole of a C1
        // character, and a byte of 80 to 9F after any other byte is left
        // to the character it continues.
        unsigned char next = static_cast<unsigned char>(c[1]);
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::fputc('?', log.stream);
            ++c;
            continue;
        }
        bool control = (byte < 0x20 && byte != '\n') || byte == 0x7F;
        std::fputc(control ? '?' : byte, log.stream);
    }
}

void log_message(console_log& log, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    print_formatted(log, format, values);
    va_end(values);
}

void list_message(const listing& out, const char* format, ...)
{
    if (!out.on) {
        return;
    }
    va_list values;
    va_start(values, format);
    print_formatted(*out.log, format, values);
    va_end(values);
}

void log_error(console_log& log, const run_error& error, const char* job_name)
{
    char text[message_capacity];
    format_error(text, sizeof text, error.code, error.name);
    if (text[0] == ' ') {
        return;
    }
    end_console_line(log);
    if (job_name == nullptr) {
        log_message(log, "Error: %s\n", text);
        return;
    }
    // The name goes out whole: cut to the message's length, the line
    // would lose its end.
    write_console_text(log, "Error: ");
    write_console_text(log, job_name);
    log_message(log, ": %s\n", text);
}

void tell_wrong_call(tembrix_error why, const char* word)
{
    console_log errors = open_console_log(stderr);
    write_console_text(errors, "tembrix: ");
    // The text around its "%s", the word whole in its place.
    const char* text = error_text(why);
    const char* slot = std::strstr(text, "%s");
    if (slot == nullptr) {
        write_console_text(errors, text);
    } else {
        std::string before(text, static_cast<size_t>(slot - text));
        write_console_text(errors, before.c_str());
        write_console_text(errors, word);
        write_console_text(errors, slot + 2);
    }
    write_console_text(errors, "\n");
    std::fflush(stderr);
}

void end_console_line(console_log& log)
{
    if (!log.at_line_start) {
        log_message(log, "\n");
    }
}

int finish_run(int status)
{
    if (std::fflush(stdout) != 0 || stream_failed(stdout)) {
        tell_console_failure();
        status = 1;
    }
    return status;
}
