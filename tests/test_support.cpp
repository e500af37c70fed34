// The stream primitives and the console log, in process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runs.h"
#include "support/log.h"
#include "support/stream.h"

namespace {

FILE* stream_holding(const bytes& content)
{
    FILE* f = std::tmpfile();
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

TEST(StreamPrimitives, ReadLittleEndianIntegers)
{
    FILE* f = stream_holding({0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x41});
    EXPECT_EQ(read_u16(f), 258u);
    EXPECT_EQ(read_u32(f), 256u);
    EXPECT_EQ(read_u32(f), 65536u);
    // One byte left: it is the low byte, the missing one reads as 255.
    EXPECT_EQ(read_u16(f), 0xFF41u);
    EXPECT_NE(std::feof(f), 0);
    std::fclose(f);
}

TEST(StreamPrimitives, EveryByteReadPastTheEndIs255)
{
    FILE* f = stream_holding({});
    EXPECT_EQ(read_u8(f), 255u);
    EXPECT_EQ(read_u16(f), 65535u);
    EXPECT_EQ(read_u32(f), 0xFFFFFFFFu);
    EXPECT_NE(std::feof(f), 0);
    std::fclose(f);
}

TEST(StreamPrimitives, WritersKeepOnlyTheirWidth)
{
    FILE* f = std::tmpfile();
    write_u16(f, 258);
    write_u32(f, 65536);
    write_u8(f, 26);
    write_u8(f, 258);
    write_u16(f, 0x12345678);
    write_u32(f, static_cast<uint32_t>(-2));
    EXPECT_EQ(contents_of(f), (bytes{0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x1A, 0x02, 0x78, 0x56,
                                     0xFE, 0xFF, 0xFF, 0xFF}));
    std::fclose(f);
}

struct field_case {
    bytes input;
    int32_t count;
    bytes stored;  // the buffer's first bytes after the read; the rest stays 0xEE
    long advanced;
};

TEST(StreamPrimitives, ReadFieldModes)
{
    const field_case cases[] = {
        {{'A', 'B', 'C', 'D'}, 4, {'A', 'B', 'C', 'D', 0, 0xEE}, 4},
        {{'A', 'B', 0, 0}, 4, {'A', 'B', 0, 0, 0xEE}, 4},
        {{'A', 0, 'C', 'D', 'E'}, 4, {'A', 0, 'C', 'D', 0, 0xEE}, 4},
        {{1, 2, 3, 4, 5, 6, 7}, -6, {1, 2, 3, 4, 5, 6, 0xEE}, 6},
        {{}, 4, {255, 255, 255, 255, 0, 0xEE}, 0},
        {{'X'}, 0, {0xEE}, 0},
    };
    for (const field_case& c : cases) {
        FILE* f = stream_holding(c.input);
        uint8_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        read_field(f, buffer, c.count);
        EXPECT_EQ(bytes(buffer, buffer + c.stored.size()), c.stored) << "count " << c.count;
        EXPECT_EQ(std::ftell(f), c.advanced) << "count " << c.count;
        std::fclose(f);
    }
}

TEST(StreamPrimitives, SignedViewOfA32BitPattern)
{
    EXPECT_EQ(as_signed32(0xFFFFFFFFu), -1);
    EXPECT_EQ(as_signed32(0x80000000u), INT32_MIN);
    EXPECT_EQ(as_signed32(0x7FFFFFFFu), INT32_MAX);
    EXPECT_EQ(as_signed32(129u), 129);
}

// The log tests point log_stream at a temporary file and read it back.
class ConsoleLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink = std::tmpfile();
        log_stream = sink;
        listing_on = 1;
        force_messages = 0;
    }
    void TearDown() override
    {
        log_stream = nullptr;
        listing_on = 1;
        force_messages = 0;
        std::fclose(sink);
    }
    std::string logged()
    {
        bytes b = contents_of(sink);
        return std::string(b.begin(), b.end());
    }
    FILE* sink = nullptr;
};

TEST_F(ConsoleLog, GatedByListingAndCountdown)
{
    log_message("\none %d", 1);
    listing_on = 0;
    log_message("\nhidden");
    force_messages = 1;
    log_message("\nforced");
    EXPECT_EQ(force_messages, 0);
    log_message("\nhidden again");
    listing_on = 1;
    force_messages = 1;
    log_message("\nboth");
    EXPECT_EQ(force_messages, 0);
    EXPECT_EQ(logged(), "\none 1\nforced\nboth");
}

TEST_F(ConsoleLog, InsertedPercentSignsAreText)
{
    log_message("name: %s", "100%d %s %%");
    EXPECT_EQ(logged(), "name: 100%d %s %%");
}

TEST_F(ConsoleLog, MessagesAreCutTo255Characters)
{
    std::string long_text(300, 'x');
    log_message("%s", long_text.c_str());
    EXPECT_EQ(logged(), std::string(255, 'x'));
}

TEST_F(ConsoleLog, NoStreamNoOutputAndNoCountdown)
{
    log_stream = nullptr;
    force_messages = 1;
    log_message("lost");
    EXPECT_EQ(force_messages, 1);
    log_stream = sink;
    EXPECT_EQ(logged(), "");
}

TEST(FatalError, PrintsThroughTheLogAndExitsWith1)
{
    EXPECT_EXIT(
        {
            log_stream = stderr;
            listing_on = 0;
            fatal_error("Wrong patch");
        },
        ::testing::ExitedWithCode(1), "^Error: Wrong patch\n$");
    EXPECT_EXIT(
        {
            log_stream = stderr;
            fatal_error(" quiet");
        },
        ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
