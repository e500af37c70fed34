// Inflating gzip files into temporary files (support/gzip.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "collection.h"
#include "fixtures.h"
#include "support/gzip.h"

namespace {

// Bytes that deflate does not squeeze to nothing, and more of them than one
// step of the inflation takes.
bytes sample_content(size_t size)
{
    bytes content(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        content[i] = static_cast<uint8_t>(i % 7 == 0 ? state >> 24 : i / 1000);
    }
    return content;
}

struct inflated {
    bool opened = false;
    gzip_failure failure = gzip_no_failure;
    bytes content;
};

inflated inflate_bytes(const bytes& compressed, uint64_t limit = gzip_default_limit)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/in.gz", compressed);
    inflated result;
    result.failure = gzip_too_large;  // overwritten by every path
    FILE* out = open_gzip_file((dir + "/in.gz").c_str(), name_as_given, limit, &result.failure);
    if (out != nullptr) {
        result.opened = true;
        // Read from where the call leaves it: the first byte.
        int c;
        while ((c = std::fgetc(out)) != EOF) result.content.push_back(static_cast<uint8_t>(c));
        close_file(out);
    }
    return result;
}

bytes joined(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Gzip, InflatesToTheOriginalBytesFromTheStart)
{
    for (size_t size : {size_t(0), size_t(1), size_t(300 * 1000)}) {
        bytes content = sample_content(size);
        inflated result = inflate_bytes(gzip_bytes(content));
        ASSERT_TRUE(result.opened) << size << " bytes: " << gzip_failure_text(result.failure);
        EXPECT_EQ(result.failure, gzip_no_failure);
        EXPECT_EQ(result.content, content) << size << " bytes";
    }
}

TEST(Gzip, MembersFollowingOneAnotherInflateInTurnAndTrailingBytesAreIgnored)
{
    bytes first = sample_content(70000);
    bytes second = as_bytes("the second member");
    inflated two = inflate_bytes(joined(gzip_bytes(first), gzip_bytes(second)));
    ASSERT_TRUE(two.opened);
    EXPECT_EQ(two.content, joined(first, second));

    // Zero padding, as a tape or a download may leave behind a file.
    inflated padded = inflate_bytes(joined(gzip_bytes(second), bytes(600, 0)));
    ASSERT_TRUE(padded.opened);
    EXPECT_EQ(padded.content, second);
}

TEST(Gzip, RefusesWhatIsNoWholeGzipStreamAndSaysWhy)
{
    bytes content = sample_content(100000);
    bytes good = gzip_bytes(content);
    bytes bad_data = good;
    bad_data[good.size() / 2] ^= 0x55;
    bytes bad_check = good;
    bad_check[good.size() - 6] ^= 0x01;  // the CRC-32 of the trailer
    bytes bad_length = good;
    bad_length[good.size() - 2] ^= 0x01;  // the length of the trailer
    bytes bad_method = good;
    bad_method[2] = 7;
    struct refusal {
        const char* what;
        bytes compressed;
        gzip_failure failure;
    } cases[] = {
        {"an empty file", {}, gzip_not_gzip},
        {"a patch as it is", as_bytes("GF1PATCH110"), gzip_not_gzip},
        {"one byte of the magic", {0x1F}, gzip_truncated},
        {"the magic alone", {0x1F, 0x8B}, gzip_truncated},
        {"a cut header", slice(good, 0, 7), gzip_truncated},
        {"cut in the data", slice(good, 0, good.size() / 2), gzip_truncated},
        {"cut in the trailer", slice(good, 0, good.size() - 3), gzip_truncated},
        {"damaged data", bad_data, gzip_corrupt},
        {"a wrong check value", bad_check, gzip_corrupt},
        {"a wrong length", bad_length, gzip_corrupt},
        {"an unknown method", bad_method, gzip_corrupt},
    };
    for (const refusal& c : cases) {
        inflated result = inflate_bytes(c.compressed);
        EXPECT_FALSE(result.opened) << c.what;
        EXPECT_EQ(result.failure, c.failure)
            << c.what << ": " << gzip_failure_text(result.failure);
    }
}

TEST(Gzip, StopsAtTheBound)
{
    bytes content = sample_content(200000);
    bytes compressed = gzip_bytes(content);
    inflated at_bound = inflate_bytes(compressed, content.size());
    ASSERT_TRUE(at_bound.opened);
    EXPECT_EQ(at_bound.content, content);

    inflated past = inflate_bytes(compressed, content.size() - 1);
    EXPECT_FALSE(past.opened);
    EXPECT_EQ(past.failure, gzip_too_large);

    // A stream that would inflate to 8 MiB of zeros from 8 KiB: refused
    // at a bound of 1 MiB, having written no more than that.
    inflated bomb = inflate_bytes(gzip_bytes(bytes(8u << 20, 0)), 1u << 20);
    EXPECT_FALSE(bomb.opened);
    EXPECT_EQ(bomb.failure, gzip_too_large);

    // A stream of empty stored blocks inflates to nothing however long it
    // runs: its compressed bytes are bounded too (at twice the bound and
    // 64 KiB).
    auto empty_blocks = [](size_t count) {
        bytes member = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
        for (size_t i = 0; i < count; ++i) member.insert(member.end(), {0, 0, 0, 0xFF, 0xFF});
        member.insert(member.end(), {3, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // last block, CRC, size
        return member;
    };
    inflated few = inflate_bytes(empty_blocks(10), 1000);
    ASSERT_TRUE(few.opened) << gzip_failure_text(few.failure);
    EXPECT_TRUE(few.content.empty());
    inflated endless = inflate_bytes(empty_blocks(20000), 1000);
    EXPECT_FALSE(endless.opened);
    EXPECT_EQ(endless.failure, gzip_too_large);
}

TEST(Gzip, AFileThatDoesNotOpenIsUnreadable)
{
    gzip_failure failure = gzip_no_failure;
    std::string dir = make_temp_dir();
    EXPECT_EQ(open_gzip_file((dir + "/missing.gz").c_str(), name_as_given, gzip_default_limit, &failure),
              nullptr);
    EXPECT_EQ(failure, gzip_unreadable);
    // A folder is no file either.
    EXPECT_EQ(open_gzip_file(dir.c_str(), name_as_given, gzip_default_limit, &failure), nullptr);
    EXPECT_EQ(failure, gzip_unreadable);
}

}  // namespace
