// The version line the shipped program writes for each value GetVersion
// may return: major from the low byte, minor from the next, nothing else.
#include <gtest/gtest.h>

#include <ios>
#include <sstream>

#include "emu_support.h"

namespace {

struct Version {
    uint32_t value;
    std::string line;
};

void PrintTo(const Version& v, std::ostream* out) { *out << std::hex << v.value; }

class VersionLine : public testing::TestWithParam<Version> {};

TEST_P(VersionLine, IsMajorFullStopMinorCrLf) {
    emu::Script script = emu_test::with_arguments("v.txt");
    script.version = GetParam().value;
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["v.txt"], GetParam().line);
    EXPECT_EQ(o.named("GetVersion").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, VersionLine,
    testing::Values(Version{0x00000004, "4.0\r\n"}, Version{0x00000A04, "4.10\r\n"},
                    Version{0x00005A04, "4.90\r\n"}, Version{0xC0000A04, "4.10\r\n"},
                    Version{0x80000004, "4.0\r\n"}, Version{0x23F00206, "6.2\r\n"},
                    Version{0x0000FFFF, "255.255\r\n"}, Version{0x00000000, "0.0\r\n"}),
    [](const testing::TestParamInfo<Version>& info) {
        std::ostringstream name;
        name << "x" << std::hex << std::uppercase << info.param.value;
        return name.str();
    });

}  // namespace
