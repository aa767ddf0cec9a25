// The output text file's buffering, driven directly.
#include "runtime/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_windows.h"

namespace {

class TextFileTest : public testing::Test {
  protected:
    // Each test starts from a reset fake layer and io_result 0, with a fresh TextFile bound to
    // "out.txt". A zero third argument to bind lets the open go ahead.
    void SetUp() override {
        fake::reset();
        verline::io_result = 0;
        file = verline::TextFile{};
        verline::bind(file, "out.txt", 0);
    }
    verline::TextFile file;
};

// With 130 single-byte writes, the 128th write fills the buffer, which goes out at once as one
// 128-byte WriteFile. The last 2 bytes wait for close. Here args[1] is the byte count passed to
// WriteFile.
TEST_F(TextFileTest, AFullBufferGoesOutAtOnceAndTheRestAtClose) {
    verline::open_for_output(file);
    for (int i = 0; i < 130; ++i) verline::write_char(file, static_cast<char>('a' + i % 26));
    auto writes = fake::outcome().named("WriteFile");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].args[1], 128u);
    verline::close(file);
    writes = fake::outcome().named("WriteFile");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].args[1], 2u);
    EXPECT_EQ(fake::outcome().files["out.txt"].size(), 130u);
    EXPECT_EQ(verline::io_result, 0);
    EXPECT_EQ(file.state, verline::FileState::closed);
}

// How many bytes a run of single-byte writes leaves, and the write-outs it
// makes: one for each buffer that fills, as soon as it fills, and the rest at
// the close.
struct BufferCase {
    // Number of single-byte write_char calls made before close.
    uint32_t bytes;
    size_t write_outs_before_close;
    uint32_t written_at_close;  // 0: the close writes nothing
};

// Test output shows the byte count for each case.
void PrintTo(const BufferCase& c, std::ostream* out) { *out << c.bytes << " bytes"; }

class BufferBoundaryTest : public TextFileTest, public testing::WithParamInterface<BufferCase> {};

TEST_P(BufferBoundaryTest, EachFullBufferGoesOutAsItFills) {
    const BufferCase& c = GetParam();
    verline::open_for_output(file);
    std::string text;
    for (uint32_t i = 0; i < c.bytes; ++i) text += static_cast<char>('a' + i % 26);
    for (char byte : text) verline::write_char(file, byte);
    auto writes = fake::outcome().named("WriteFile");
    ASSERT_EQ(writes.size(), c.write_outs_before_close);
    // Every write-out before close is a full buffer. The cases below count on kBufferSize being
    // 128.
    for (const fake::Call& write : writes) EXPECT_EQ(write.args[1], verline::kBufferSize);

    verline::close(file);
    writes = fake::outcome().named("WriteFile");
    if (c.written_at_close == 0) {
        EXPECT_EQ(writes.size(), c.write_outs_before_close) << "an empty buffer is not written";
    } else {
        ASSERT_EQ(writes.size(), c.write_outs_before_close + 1);
        EXPECT_EQ(writes.back().args[1], c.written_at_close);
    }
    EXPECT_EQ(fake::outcome().files["out.txt"], text);
    EXPECT_EQ(verline::io_result, 0);
}

// The cases sit on either side of multiples of 128. For example, 255 bytes gives one full
// write-out plus 127 bytes at close. 256 ends exactly on a boundary, so close has nothing to
// write.
INSTANTIATE_TEST_SUITE_P(ByteCounts, BufferBoundaryTest,
                         testing::Values(BufferCase{0, 0, 0}, BufferCase{1, 0, 1},
                                         BufferCase{127, 0, 127}, BufferCase{128, 1, 0},
                                         BufferCase{129, 1, 1}, BufferCase{255, 1, 127},
                                         BufferCase{256, 2, 0}, BufferCase{257, 2, 1}),
                         [](const testing::TestParamInfo<BufferCase>& info) {
                             return std::to_string(info.param.bytes) + "_bytes";
                         });

// 120 bytes are buffered first. Then write_integer produces 11 characters: 8 of them fill the
// buffer to 128, and that write-out fails with the scripted error 112. The other 3 characters are
// dropped instead of being buffered. After the fault is cleared, only 'y' goes out at close.
TEST_F(TextFileTest, AFailedWriteOutDropsTheRestOfThatWrite) {
    verline::open_for_output(file);
    for (int i = 0; i < 120; ++i) verline::write_char(file, 'x');
    fake::script().faults = {{"WriteFile", 112}};
    verline::write_integer(file, -1234567890);  // 11 bytes: the buffer fills after 8
    EXPECT_EQ(verline::io_result, 112);
    EXPECT_EQ(fake::outcome().named("WriteFile").size(), 1u);
    EXPECT_EQ(file.fill_count, 0u);  // the bytes left the buffer all the same
    fake::script().faults.clear();
    verline::write_char(file, 'y');
    verline::close(file);
    EXPECT_EQ(fake::outcome().named("WriteFile").back().text, "y");
    EXPECT_EQ(verline::io_result, 112);  // a success leaves the result alone
}

TEST_F(TextFileTest, IntegersInDecimal) {
    struct Case {
        int32_t value;
        const char* text;
    };
    verline::open_for_output(file);
    std::string expected;
    // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int32 literal. The
    // comma after each value keeps the digit runs apart in the file.
    for (Case c : {Case{0, "0"}, Case{7, "7"}, Case{10, "10"}, Case{255, "255"}, Case{-5, "-5"},
                   Case{2147483647, "2147483647"}, Case{-2147483647 - 1, "-2147483648"}}) {
        verline::write_integer(file, c.value);
        verline::write_char(file, ',');
        expected += std::string(c.text) + ",";
    }
    verline::close(file);
    EXPECT_EQ(fake::outcome().files["out.txt"], expected);
}

// On a character device, characters still wait in the buffer until a line end. write_line_end then
// sends the buffer and "\r\n" in a single WriteFile. Close adds no write, because the buffer is
// already empty.
TEST_F(TextFileTest, EachLineEndGoesOutOnACharacterDevice) {
    fake::script().file_type = FILE_TYPE_CHAR;
    verline::open_for_output(file);
    verline::write_char(file, 'a');
    EXPECT_TRUE(fake::outcome().named("WriteFile").empty());
    verline::write_line_end(file);
    verline::write_char(file, 'b');
    verline::write_line_end(file);
    auto writes = fake::outcome().named("WriteFile");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].text, "a\r\n");
    EXPECT_EQ(writes[1].text, "b\r\n");
    verline::close(file);
    EXPECT_EQ(fake::outcome().named("WriteFile").size(), 2u);
}

TEST_F(TextFileTest, ANameAtTheLimitIsOpenedWhole) {
    // The array holds kNameMax 'n' characters plus a zero terminator. CreateFileA must receive all
    // of them, with nothing cut off.
    char longest[verline::kNameMax + 1] = {};
    std::fill_n(longest, verline::kNameMax, 'n');
    verline::bind(file, longest, 0);
    verline::open_for_output(file);
    EXPECT_EQ(fake::outcome().named("CreateFileA").at(0).text, std::string(longest));
    EXPECT_EQ(verline::io_result, 0);
    EXPECT_EQ(file.state, verline::FileState::open_for_output);
}

TEST_F(TextFileTest, ARefusedNameIsNeverOpened) {
    // A nonzero third argument to bind becomes io_result when the file is opened. CreateFileA is
    // never called, the state stays closed, and no file appears. The fake and io_result are reset
    // on each pass because the same fixture file is reused.
    for (int32_t refusal : {206, 1113}) {
        SCOPED_TRACE(refusal);
        fake::reset();
        verline::io_result = 0;
        verline::bind(file, "out.txt", refusal);
        verline::open_for_output(file);
        EXPECT_TRUE(fake::outcome().named("CreateFileA").empty());
        EXPECT_EQ(verline::io_result, refusal);
        EXPECT_EQ(file.state, verline::FileState::closed);
        EXPECT_TRUE(fake::outcome().files.empty());
    }
}

// After a character-device open with 'a' still buffered, bind must reset the state, the fill count
// and the line-end flag, and store the new name.
TEST_F(TextFileTest, BindLeavesNoTraceOfAnEarlierUse) {
    fake::script().file_type = FILE_TYPE_CHAR;
    verline::open_for_output(file);
    verline::write_char(file, 'a');
    verline::bind(file, "b", 0);
    EXPECT_EQ(file.state, verline::FileState::closed);
    EXPECT_EQ(file.fill_count, 0u);
    EXPECT_FALSE(file.line_end_write_out);
    EXPECT_STREQ(file.name, "b");
}

}  // namespace
