#include "support/log.h"

#include <cstdarg>

#include "support/platform.h"

FILE* log_stream = nullptr;
int listing_on = 1;
int force_messages = 0;

namespace {
const int message_capacity = 256;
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
            std::fputs(message, log_stream);
        }
        if (force_messages != 0) {
            --force_messages;
        }
    }
    std::fflush(log_stream);
}

void fatal_error(const char* text)
{
    force_messages = 1;
    if (text[0] != ' ') {
        log_message("Error: %s\n", text);
    }
    end_process(1);
}
